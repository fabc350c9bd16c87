// A modal question about a list of items: a message above the list, a footer
// below it and any of the buttons OK, Yes, No and Cancel, always in that order.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

class MultiItemsMessageBox : public wxDialog {
public:
    enum { ID_MESSAGE = 10004, ID_ITEMS = 10005, ID_FOOTER = 10006 };

    // Shows the box modally and returns the id of the pressed button:
    // wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL (also when the box is closed
    // or Escape is pressed). `style` picks the buttons with the bits wxOK,
    // wxYES, wxNO and wxCANCEL; with wxNO_DEFAULT "No" is the default button
    // and has the focus.
    static int Ask(wxWindow* parent, const wxString& caption, const wxString& message, const wxString& footer,
                   const wxArrayString& items, long style, const wxSize& size);

    MultiItemsMessageBox(wxWindow* parent, const wxString& caption, const wxString& message, const wxString& footer,
                         const wxArrayString& items, long style, const wxSize& size);

    void OnButton(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);

private:
    void CreateControls(const wxString& message, const wxString& footer, const wxArrayString& items, long style);

    wxDECLARE_EVENT_TABLE();
};
