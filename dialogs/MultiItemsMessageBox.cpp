/*
 * Asks a question about a list of items and returns the id of the button that answered it. Ask
 * builds the box, runs it modally and passes on the result. The constructor creates the window,
 * lays out the controls and then applies the caller's size. The buttons end the modal loop through
 * OnButton, and Escape ends it through OnCharHook.
 */
#include "dialogs/MultiItemsMessageBox.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(MultiItemsMessageBox, wxDialog)
    EVT_BUTTON(wxID_OK, MultiItemsMessageBox::OnButton)
    EVT_BUTTON(wxID_CANCEL, MultiItemsMessageBox::OnButton)
    EVT_BUTTON(wxID_YES, MultiItemsMessageBox::OnButton)
    EVT_BUTTON(wxID_NO, MultiItemsMessageBox::OnButton)
    EVT_CHAR_HOOK(MultiItemsMessageBox::OnCharHook)
wxEND_EVENT_TABLE()

int MultiItemsMessageBox::Ask(wxWindow* parent, const wxString& caption, const wxString& message,
                              const wxString& footer, const wxArrayString& items, long style, const wxSize& size)
{
    MultiItemsMessageBox box(parent, caption, message, footer, items, style, size);
    return box.ShowModal();
}

MultiItemsMessageBox::MultiItemsMessageBox(wxWindow* parent, const wxString& caption, const wxString& message,
                                           const wxString& footer, const wxArrayString& items, long style,
                                           const wxSize& size)
{
    Create(parent, wxID_ANY, caption, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // Closing the box answers Cancel, also when it has no Cancel button (by
    // default the toolkit would press OK instead).
    SetEscapeId(wxID_CANCEL);
    // SetSizeHints at the end of CreateControls fits the window to its contents, so the caller's
    // size has to be set after it. Centring comes last because it depends on the final size.
    CreateControls(message, footer, items, style);
    SetSize(size);
    Centre(wxBOTH);
}

void MultiItemsMessageBox::CreateControls(const wxString& message, const wxString& footer,
                                          const wxArrayString& items, long style)
{
    const int border = 5;

    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    // Rows count from 0: message, list, footer, buttons. Only the list gains height when the box
    // is enlarged.
    grid->AddGrowableRow(1);

    grid->Add(new wxStaticText(this, ID_MESSAGE, message), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    auto* list = new wxListBox(this, ID_ITEMS, wxDefaultPosition, wxSize(80, 100), 0, nullptr,
                               wxLB_SINGLE | wxLB_HSCROLL);
    list->Append(items);
    // wxEXPAND alone: with a vertical alignment the toolkit would grow the list
    // only in width.
    grid->Add(list, 0, wxEXPAND | wxALL, border);
    grid->Add(new wxStaticText(this, ID_FOOTER, footer), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);

    // The order of this table is the order on screen, whatever the style: wxNO | wxYES still shows
    // Yes before No. wxTRANSLATE only marks a label for the catalogue; the text is looked up by
    // wxGetTranslation below.
    const struct {
        long bit;
        int id;
        const char* label;
    } kinds[] = {{wxOK, wxID_OK, wxTRANSLATE("&OK")},
                 {wxYES, wxID_YES, wxTRANSLATE("&Yes")},
                 {wxNO, wxID_NO, wxTRANSLATE("&No")},
                 {wxCANCEL, wxID_CANCEL, wxTRANSLATE("&Cancel")}};
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (const auto& kind : kinds) {
        if (!(style & kind.bit)) continue;
        auto* button = new wxButton(this, kind.id, wxGetTranslation(kind.label));
        buttons->Add(button, 0, wxALIGN_CENTER | wxALL, border);
        // wxNO_DEFAULT has an effect only together with wxNO, because without that bit the loop
        // has already skipped this entry.
        if (kind.id == wxID_NO && (style & wxNO_DEFAULT)) {
            button->SetDefault();
            button->SetFocus();
        }
    }
    grid->Add(buttons, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, border);

    SetSizer(grid);
    // Also sets the minimum size, so the user cannot shrink the box until the buttons are cut off.
    grid->SetSizeHints(this);
}

// One handler serves the four buttons, since the id of the pressed button is itself the answer.
void MultiItemsMessageBox::OnButton(wxCommandEvent& event)
{
    EndModal(event.GetId());
}

void MultiItemsMessageBox::OnCharHook(wxKeyEvent& event)
{
    // The toolkit's own Escape handling needs a Cancel button; Escape answers
    // as closing the box does.
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal()) {
        // EndModal is valid only while the modal loop runs, hence the IsModal test above.
        EndModal(wxID_CANCEL);
        return;
    }
    // The hook sees keys before the focused control does. Without this the arrows would not reach
    // the list, nor Enter the buttons.
    event.Skip();
}
