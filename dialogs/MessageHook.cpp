#include "dialogs/MessageHook.h"

#include <utility>

#include <wx/msgdlg.h>

namespace {

MessageHook& CurrentHook()
{
    static MessageHook hook;
    return hook;
}

}  // namespace

int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent)
{
    if (const MessageHook& hook = CurrentHook()) return hook(text, caption, style, parent);
    return wxMessageBox(text, caption, style, parent);
}

MessageHook SetMessageHook(MessageHook hook)
{
    return std::exchange(CurrentHook(), std::move(hook));
}
