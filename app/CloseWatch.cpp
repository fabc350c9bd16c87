#include "app/CloseWatch.h"

#include <wx/window.h>

#include <gtk/gtk.h>

namespace zelbrin {

struct CloseWatch::Hook {
    // Runs before the handlers of every "delete-event", including the
    // toolkit's own that skips a disabled window.
    static gboolean Seen(GSignalInvocationHint*, guint count, const GValue* params, gpointer data)
    {
        auto* watch = static_cast<CloseWatch*>(data);
        if (count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]) &&
            g_value_get_object(&params[0]) == static_cast<gpointer>(watch->m_window->GetHandle()))
            watch->m_onRequest();
        return TRUE;  // stay installed
    }
};

CloseWatch::CloseWatch(wxWindow* window, std::function<void()> onRequest)
    : m_window(window), m_onRequest(std::move(onRequest)), m_signal(g_signal_lookup("delete-event", GTK_TYPE_WIDGET))
{
    if (m_signal != 0) m_hook = g_signal_add_emission_hook(m_signal, 0, &Hook::Seen, this, nullptr);
}

CloseWatch::~CloseWatch()
{
    if (m_hook != 0) g_signal_remove_emission_hook(m_signal, m_hook);
}

}  // namespace zelbrin
