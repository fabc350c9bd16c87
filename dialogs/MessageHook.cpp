#include "dialogs/MessageHook.h"

#include <algorithm>
#include <utility>

#include <wx/msgdlg.h>
// The generic box's header needs the one above first.
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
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
    void AddMessageDialogDetails(wxSizer* sizer) override
    {
        // Room for the title in the window manager's font (often bold and a
        // little larger) and for its buttons beside it.
        wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        font.MakeBold();
        const int titleWidth = GetTextExtent(GetTitle()).x;
        int width = 0;
        GetTextExtent(GetTitle(), &width, nullptr, nullptr, nullptr, &font);
        sizer->Add(std::max(titleWidth, width) * 5 / 4 + 120, 0);
    }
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
