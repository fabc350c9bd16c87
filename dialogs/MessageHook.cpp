#include "dialogs/MessageHook.h"
#include "dialogs/DialogLayout.h"

#include <utility>

#include <wx/msgdlg.h>
// The generic box's header needs the one above first.
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>

namespace {

MessageHook& CurrentHook()
{
    static MessageHook hook;
    return hook;
}

// The toolkit's message boxes are as wide as their text, and the window
// manager then cuts a longer title to nothing: this one is made wide enough
// for its title.
class TitledMessageBox : public wxGenericMessageDialog {
public:
    TitledMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style)
        : wxGenericMessageDialog(parent, text, caption, style)
    {
    }

protected:
    void AddMessageDialogDetails(wxSizer* sizer) override { sizer->Add(TitleRoom(this, GetTitle()), 0); }
};

}  // namespace

int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent)
{
    if (const MessageHook& hook = CurrentHook()) return hook(text, caption, style, parent);
    TitledMessageBox box(parent, text, caption, style);
    switch (box.ShowModal()) {
    case wxID_YES: return wxYES;
    case wxID_NO: return wxNO;
    case wxID_CANCEL: return wxCANCEL;
    default: return wxOK;
    }
}

MessageHook SetMessageHook(MessageHook hook)
{
    return std::exchange(CurrentHook(), std::move(hook));
}
