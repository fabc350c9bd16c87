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

// The service, or null when there is none; `e` holds why.
SecretService* GetService(const Deadline& deadline, ErrorHolder& e)
{
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.Get(), &e.error);
}

// Owns a reference to a GObject (a service, a collection, an item).
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p) g_object_unref(p);
    }
};

// The attributes of a safe's item; the one place that says what they are.
struct Attributes {
    GHashTable* table;
    explicit Attributes(const std::string& safePath)
        : table(secret_attributes_build(Schema(), "application", "zelbrin", "path", safePath.c_str(), nullptr))
    {
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// The safe's item, found without unlocking anything: a locked keyring would
// show an unlock prompt, which the deadline would take away from the user
// while they type. Locked counts as unavailable. The secret is loaded only
// when `loadSecret`.
enum class Search { Found, None, Unavailable };
Search FindItem(SecretService* service, const Attributes& attributes, bool loadSecret, const Deadline& deadline,
                Ref<SecretItem>& item)
{
    ErrorHolder e;
    const int flags = SECRET_SEARCH_ALL | (loadSecret ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* found = secret_service_search_sync(service, Schema(), attributes.table,
                                              static_cast<SecretSearchFlags>(flags), deadline.Get(), &e.error);
    if (e.error) return Search::Unavailable;
    Search result = Search::None;
    for (GList* at = found; at; at = at->next) {
        auto* candidate = static_cast<SecretItem*>(at->data);
        if (secret_item_get_locked(candidate)) {
            result = Search::Unavailable;
        } else if (result == Search::None) {
            item.p = SECRET_ITEM(g_object_ref(candidate));
            result = Search::Found;
        }
    }
    g_list_free_full(found, g_object_unref);
    return result;
}

// Whether new items can go in without a prompt: the default collection
// exists and is unlocked.
bool DefaultCollectionOpen(SecretService* service, const Deadline& deadline)
{
    ErrorHolder e;
    Ref<SecretCollection> collection;
    collection.p = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                    deadline.Get(), &e.error);
    return !e.error && collection.p && !secret_collection_get_locked(collection.p);
}

}  // namespace

std::string KeyringItemLabel(const std::string& safePath) { return "Zelbrin password for " + safePath; }

KeyringResult KeyringStore(const std::string& safePath, const std::string& password)
{
    if (!SessionBusKnown()) return KeyringResult::Unavailable;
    Deadline deadline;
    ErrorHolder e;
    Ref<SecretService> service;
    service.p = GetService(deadline, e);
    if (!service.p || !DefaultCollectionOpen(service.p, deadline)) return KeyringResult::Unavailable;
    const Attributes attributes(safePath);
    Ref<SecretItem> item;
    if (FindItem(service.p, attributes, false, deadline, item) == Search::Unavailable)
        return KeyringResult::Unavailable;
    const bool stored = secret_password_storev_sync(Schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                    KeyringItemLabel(safePath).c_str(), password.c_str(),
                                                    deadline.Get(), &e.error);
    return stored && !e.error ? KeyringResult::Done : KeyringResult::Unavailable;
}

namespace {

// Finds the unlocked item for a lookup or a removal: Done with it in `item`,
// NotFound, or Unavailable (also when it is locked).
KeyringResult FindUnlockedItem(const Attributes& attributes, bool loadSecret, const Deadline& deadline,
                               Ref<SecretItem>& item)
{
    if (!SessionBusKnown()) return KeyringResult::Unavailable;
    ErrorHolder e;
    Ref<SecretService> service;
    service.p = GetService(deadline, e);
    if (!service.p) return KeyringResult::Unavailable;
    switch (FindItem(service.p, attributes, loadSecret, deadline, item)) {
    case Search::Unavailable: return KeyringResult::Unavailable;
    case Search::None: return KeyringResult::NotFound;
    case Search::Found: break;
    }
    return KeyringResult::Done;
}

}  // namespace

KeyringResult KeyringLookup(const std::string& safePath, std::string& password)
{
    Deadline deadline;
    const Attributes attributes(safePath);
    Ref<SecretItem> item;
    const KeyringResult found = FindUnlockedItem(attributes, true, deadline, item);
    if (found != KeyringResult::Done) return found;
    SecretValue* secret = secret_item_get_secret(item.p);
    if (!secret) return KeyringResult::Unavailable;
    const gchar* text = secret_value_get_text(secret);
    if (text) password.assign(text);
    secret_value_unref(secret);  // the library wipes it
    return text ? KeyringResult::Done : KeyringResult::Unavailable;
}

KeyringResult KeyringClear(const std::string& safePath)
{
    Deadline deadline;
    const Attributes attributes(safePath);
    Ref<SecretItem> item;
    const KeyringResult found = FindUnlockedItem(attributes, false, deadline, item);
    if (found != KeyringResult::Done) return found;
    ErrorHolder e;
    const bool removed = secret_password_clearv_sync(Schema(), attributes.table, deadline.Get(), &e.error);
    if (e.error) return KeyringResult::Unavailable;
    return removed ? KeyringResult::Done : KeyringResult::NotFound;
}

}  // namespace zelbrin
