#include "util/Keyring.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <libsecret/secret.h>

namespace zelbrin {
namespace {

const SecretSchema* Schema()
{
    // Items match by attributes alone, so `secret-tool lookup application
    // zelbrin path PATH` finds them too.
    static const SecretSchema schema = {"org.zelbrin.RememberedPassword",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Whether a session bus can be reached without starting one: GIO would
// otherwise autolaunch a bus (and through it a keyring daemon) for a
// program that runs without a session.
bool SessionBusKnown()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A cancellable that cancels itself after kKeyringTimeout, unless it is
// destroyed first: every libsecret call takes it.
class Deadline {
public:
    Deadline() : m_cancel(g_cancellable_new()), m_timer([this] { Run(); }) {}
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_wake.notify_one();
        m_timer.join();
        g_object_unref(m_cancel);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* Get() const { return m_cancel; }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, kKeyringTimeout, [this] { return m_over; })) g_cancellable_cancel(m_cancel);
    }

    GCancellable* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_over = false;
    std::thread m_timer;
};

// Owns a GError; NotFound-style results have none.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error) g_error_free(error);
    }
};

}  // namespace

std::string KeyringItemLabel(const std::string& safePath) { return "Zelbrin password for " + safePath; }

KeyringResult KeyringStore(const std::string& safePath, const std::string& password)
{
    if (!SessionBusKnown()) return KeyringResult::Unavailable;
    Deadline deadline;
    ErrorHolder e;
    const bool stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, KeyringItemLabel(safePath).c_str(), password.c_str(), deadline.Get(),
        &e.error, "application", "zelbrin", "path", safePath.c_str(), nullptr);
    return stored && !e.error ? KeyringResult::Done : KeyringResult::Unavailable;
}

KeyringResult KeyringLookup(const std::string& safePath, std::string& password)
{
    if (!SessionBusKnown()) return KeyringResult::Unavailable;
    Deadline deadline;
    ErrorHolder e;
    gchar* found = secret_password_lookup_sync(Schema(), deadline.Get(), &e.error, "application", "zelbrin", "path",
                                               safePath.c_str(), nullptr);
    if (e.error) {
        if (found) secret_password_free(found);
        return KeyringResult::Unavailable;
    }
    if (!found) return KeyringResult::NotFound;
    password.assign(found);
    secret_password_free(found);  // wipes it
    return KeyringResult::Done;
}

KeyringResult KeyringClear(const std::string& safePath)
{
    if (!SessionBusKnown()) return KeyringResult::Unavailable;
    Deadline deadline;
    ErrorHolder e;
    const bool removed = secret_password_clear_sync(Schema(), deadline.Get(), &e.error, "application", "zelbrin",
                                                    "path", safePath.c_str(), nullptr);
    if (e.error) return KeyringResult::Unavailable;
    return removed ? KeyringResult::Done : KeyringResult::NotFound;
}

}  // namespace zelbrin
