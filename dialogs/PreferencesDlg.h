// Edit > Preferences: when the window locks itself, and where a remembered
// password is kept.
#pragma once

#include "util/Settings.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxSpinCtrl;

class PreferencesDlg : public wxDialog {
public:
    enum { ID_AUTO_LOCK_MINUTES = 4201, ID_LOCK_ON_SCREEN_LOCK = 4202, ID_USE_KEYRING = 4203 };

    // Shows the dialog modally over `preferences`; true on OK, with them
    // changed to what it shows; false on Cancel or close, untouched.
    static bool Ask(wxWindow* parent, zelbrin::Preferences& preferences);

    PreferencesDlg(wxWindow* parent, const zelbrin::Preferences& preferences);
    zelbrin::Preferences GetPreferences() const;

private:
    wxSpinCtrl* m_minutes = nullptr;
    wxCheckBox* m_screenLock = nullptr;
    wxCheckBox* m_keyring = nullptr;
};
