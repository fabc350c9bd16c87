/*
 * Records user input and turns desktop lock and sleep signals into a callback. InputWatch stamps
 * the caller's time point from the toolkit's event filter; SessionWatch asks for both buses
 * without waiting, and each one that arrives gets its subscriptions, which all end in OnSignal().
 * GLib holds the Impl only as a raw pointer, so its destructor must cancel pending requests and
 * unsubscribe before the memory goes.
 */
#include "app/SessionWatch.h"

#include <gio/gio.h>
#include <wx/event.h>

#include <cstdlib>
#include <string>
#include <vector>

// The time point is the caller's and must outlive the filter. It is not set here, so it needs a
// starting value before the first input.
InputWatch::InputWatch(std::chrono::steady_clock::time_point& lastInput) : m_lastInput(lastInput)
{
    wxEvtHandler::AddFilter(this);
}

InputWatch::~InputWatch() { wxEvtHandler::RemoveFilter(this); }

int InputWatch::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_KEY_DOWN || type == wxEVT_CHAR_HOOK || type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN ||
        type == wxEVT_MIDDLE_DOWN || type == wxEVT_MOTION || type == wxEVT_MOUSEWHEEL)
        m_lastInput = std::chrono::steady_clock::now();
    // Lets the event go on to its normal handlers; the filter only observes.
    return Event_Skip;
}

namespace {

// The login manager's object path of a session id: bytes other than letters
// and digits, and a leading digit, become "_" and two hex digits.
std::string SessionObjectPath(const std::string& id)
{
    static const char hex[] = "0123456789abcdef";
    std::string path = "/org/freedesktop/login1/session/";
    for (size_t i = 0; i < id.size(); ++i) {
        // Unsigned, because a negative char would index outside `hex` below.
        const unsigned char c = static_cast<unsigned char>(id[i]);
        const bool digit = c >= '0' && c <= '9';
        // For example, "c2" stays "c2", but "12" becomes "_312": the leading 1 is byte 0x31, and
        // the 2 may stay.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digit && i > 0)) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    return path;
}

}  // namespace

struct SessionWatch::Impl {
    std::function<void()> onLock;
    GCancellable* cancel = g_cancellable_new();
    struct Subscription {
        GDBusConnection* bus;
        guint id;
    };
    std::vector<Subscription> subscriptions;

    ~Impl()
    {
        // Comes first, so that a bus request still under way ends with a null bus and its callback
        // returns before using `self`.
        g_cancellable_cancel(cancel);
        for (const Subscription& s : subscriptions) {
            g_dbus_connection_signal_unsubscribe(s.bus, s.id);
            g_object_unref(s.bus);
        }
        g_object_unref(cancel);
    }

    void Subscribe(GDBusConnection* bus, const char* interface, const char* member, const char* path)
    {
        const guint id = g_dbus_connection_signal_subscribe(bus, nullptr, interface, member, path, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnSignal, this, nullptr);
        // Each subscription keeps its own reference, as the caller drops its one after
        // subscribing. The id is valid only on this connection.
        subscriptions.push_back({G_DBUS_CONNECTION(g_object_ref(bus)), id});
    }

    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                         GVariant* parameters, gpointer self)
    {
        // ActiveChanged and PrepareForSleep say true when it starts; Lock has no argument.
        gboolean starts = TRUE;
        if (g_strcmp0(member, "Lock") != 0) {
            // Checked before unpacking, since the signal's sender is not restricted and
            // g_variant_get() needs the exact type. A false value, as on unlock or wake-up, calls
            // nothing.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            g_variant_get(parameters, "(b)", &starts);
        }
        if (starts) static_cast<Impl*>(self)->onLock();
    }

    static void OnSessionBus(GObject*, GAsyncResult* result, gpointer self)
    {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;  // no session bus, or cancelled: then `self` is gone
        auto* impl = static_cast<Impl*>(self);
        // A desktop may emit both signals for one lock, so `onLock` must bear repeated calls.
        impl->Subscribe(bus, "org.gnome.ScreenSaver", "ActiveChanged", nullptr);
        impl->Subscribe(bus, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr);
        g_object_unref(bus);
    }

    static void OnSystemBus(GObject*, GAsyncResult* result, gpointer self)
    {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;
        auto* impl = static_cast<Impl*>(self);
        impl->Subscribe(bus, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1");
        const char* session = std::getenv("XDG_SESSION_ID");
        // Without a session id only the Lock signal is given up; the sleep signal is already
        // subscribed.
        if (session && *session)
            impl->Subscribe(bus, "org.freedesktop.login1.Session", "Lock", SessionObjectPath(session).c_str());
        g_object_unref(bus);
    }
};

SessionWatch::SessionWatch(std::function<void()> onLock) : m_impl(std::make_unique<Impl>())
{
    // Stored before any request starts, because OnSignal() calls it without checking that it is
    // set.
    m_impl->onLock = std::move(onLock);
    // A session without a bus address has no session bus; asking would try
    // to start one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) g_bus_get(G_BUS_TYPE_SESSION, m_impl->cancel, &Impl::OnSessionBus, m_impl.get());
    g_bus_get(G_BUS_TYPE_SYSTEM, m_impl->cancel, &Impl::OnSystemBus, m_impl.get());
}

// Defined here because deleting the Impl needs its full type, which the header only declares.
SessionWatch::~SessionWatch() = default;
