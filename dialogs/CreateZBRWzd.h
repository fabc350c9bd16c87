// The new-safe wizard: asks for the path of a new safe and its password
// (typed twice) and whether to open the new safe. It creates nothing itself;
// a path where a safe exists passes only when the user agrees to replace it.
#pragma once

#include <wx/wizard.h>

#include <functional>

class wxCheckBox;
class wxFilePickerCtrl;
class wxTextCtrl;

class CreateZBRWzd : public wxWizard {
public:
    explicit CreateZBRWzd(wxWindow* parent);

    // The page to hand to RunWizard.
    wxWizardPage* GetFirstPage() const;

    // The results; valid only after RunWizard returned true.
    wxString GetPath() const { return m_path; }
    wxString GetPassword() const { return m_password; }
    bool ShouldConnect() const { return m_connect; }

    // True when nothing exists at `path` and a file can be created there. The
    // probe file is removed at once, so no file is left behind.
    static bool CanCreateFile(const wxString& path);

    // Tells whether the file at a path is a safe, changing nothing. Without
    // it no existing file is ever replaced.
    using SafeProbe = std::function<bool(const wxString& path)>;
    void SetSafeProbe(SafeProbe probe) { m_isSafe = std::move(probe); }

    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnCancel(wxWizardEvent& event);
    void OnFinished(wxWizardEvent& event);

private:
    void CreatePages();
    bool CheckPath();
    bool CheckPassword();

    wxWizardPageSimple* m_introPage = nullptr;
    wxWizardPageSimple* m_pathPage = nullptr;
    wxWizardPageSimple* m_passwordPage = nullptr;
    wxWizardPageSimple* m_connectPage = nullptr;
    wxWizardPageSimple* m_finishPage = nullptr;

    wxFilePickerCtrl* m_pathPicker = nullptr;
    wxTextCtrl* m_passwordText = nullptr;
    wxTextCtrl* m_retypeText = nullptr;
    wxCheckBox* m_connectBox = nullptr;

    wxString m_path;
    wxString m_password;
    bool m_connect = false;
    SafeProbe m_isSafe;

    wxDECLARE_EVENT_TABLE();
};
