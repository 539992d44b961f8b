/*
 * Takes a private D-Bus connection to the session bus, locks the keyring's default collection
 * through it and unlocks the collection again at the end. The constructor works in order: connect,
 * claim the prompter's name, resolve the "default" alias, ask for the lock, read the state back. A
 * step that fails leaves its text in m_failure and returns, so later steps can rely on the earlier
 * ones. The Bus struct carries the connection, the collection's path and a flag that tells
 * unlock() whether there is a lock to undo.
 */
#include "platform/testing/locked_keyring.h"

#include <gio/gio.h>

namespace tobrin::platform::testing {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// gnome-keyring asks this name to show its prompts.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";

// Takes ownership of the error: the text is copied out before the free, and the caller's pointer
// is dead afterwards. A null error gives "unknown error".
std::string take_message(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

} // namespace

struct LockedKeyring::Bus {
    ~Bus()
    {
        // Null when the constructor failed before connecting. Closing explicitly makes the bus
        // drop the prompter's name now, even if something else still holds a reference to the
        // connection.
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }

    // A reply or an error text; the reply is owned by the caller.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* arguments,
                   const char* reply_type, std::string& failure)
    {
        GError* error = nullptr;
        // Waits at most ten seconds. The call consumes a floating `arguments`, so callers build it
        // inline and never release it. A reply of another type than `reply_type` also comes back
        // as null with an error. `failure` is left untouched on success, which lets the
        // constructor pass m_failure directly.
        GVariant* reply = g_dbus_connection_call_sync(connection, kSecrets, path, interface, method, arguments,
                                                      reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr)
            failure = std::string(method) + ": " + take_message(error);
        return reply;
    }

    GDBusConnection* connection { nullptr };
    std::string collection;
    // Set once the keyring answered the Lock call, cleared only by a successful unlock.
    bool locked { false };
};

LockedKeyring::LockedKeyring()
    : m_bus(std::make_unique<Bus>())
{
    // A connection of its own: the name it holds goes away with it, whatever the
    // code under test does with the shared session connection.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        m_failure = "no session bus: " + take_message(error);
        return;
    }
    // The message-bus flag makes GDBus send the initial Hello; without it the bus would not accept
    // the calls that follow. `error` can be reused because each failure above returns.
    m_bus->connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (m_bus->connection == nullptr) {
        m_failure = "no session bus: " + take_message(error);
        return;
    }

    // The name has no objects behind it, so the keyring's call to start a prompt
    // fails at once instead of opening a dialog nobody answers.
    constexpr guint32 kReplaceExisting = 2;
    // Not queuing means the answer is final: either this connection owns the name at once, or the
    // request is refused. Waiting in the queue would leave another prompter able to answer.
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    GVariant* owned = g_dbus_connection_call_sync(
        m_bus->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kPrompterName, kReplaceExisting | kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (owned == nullptr) {
        m_failure = "RequestName: " + take_message(error);
        return;
    }
    guint32 outcome = 0;
    g_variant_get(owned, "(u)", &outcome);
    g_variant_unref(owned);
    if (outcome != kPrimaryOwner) {
        m_failure = "another program holds the prompter's name";
        return;
    }

    GVariant* alias = m_bus->call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)",
                                  m_failure);
    if (alias == nullptr)
        return;
    const gchar* path = nullptr;
    // "&o" borrows the string from `alias`, so it must be copied before the unref.
    g_variant_get(alias, "(&o)", &path);
    m_bus->collection = path;
    g_variant_unref(alias);
    // The Secret Service answers "/" for an alias that points to no collection.
    if (m_bus->collection == "/") {
        m_failure = "the keyring has no default collection";
        return;
    }

    const gchar* paths[] = { m_bus->collection.c_str() };
    GVariant* locked = m_bus->call(kServicePath, kServiceInterface, "Lock",
                                   g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)", m_failure);
    if (locked == nullptr)
        return;
    // The reply's list of locked objects and its prompt path are dropped; the property read below
    // decides whether the lock took hold.
    g_variant_unref(locked);
    // Set before the check, so the destructor still tries to unlock when the check fails.
    m_bus->locked = true;

    GVariant* state = m_bus->call(m_bus->collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)",
                                  m_failure);
    if (state == nullptr)
        return;
    GVariant* value = nullptr;
    g_variant_get(state, "(v)", &value);
    // The type is tested first because g_variant_get_boolean requires a boolean.
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(value))
        m_failure = "the collection did not lock";
    g_variant_unref(value);
    g_variant_unref(state);
}

LockedKeyring::~LockedKeyring()
{
    (void)unlock();
}

std::string LockedKeyring::unlock()
{
    // Also covers a constructor that failed early, where the connection may be null.
    if (!m_bus->locked)
        return {};
    std::string failure;
    // gnome-keyring's own door for unlocking with a known password; the password
    // travels in a "plain" session, which is fine for a test keyring's.
    GVariant* opened = m_bus->call(kServicePath, kServiceInterface, "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", failure);
    if (opened == nullptr)
        return failure;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // `session` points into `opened`, so the copy has to precede the unref; `output` is an owned
    // reference of its own.
    std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    static const char kPassword[] = "\n";
    // The session, empty parameters, the value and its content type. The length of 1 sends the
    // newline without the array's terminating NUL.
    GVariant* master = g_variant_new("(o@ay@ays)", session_path.c_str(),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, 1, 1), "text/plain");
    GVariant* unlocked = m_bus->call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                     "UnlockWithMasterPassword",
                                     g_variant_new("(o@(oayays))", m_bus->collection.c_str(), master), "()", failure);
    // A failed attempt keeps the flag, so the next call, the destructor's included, tries again.
    if (unlocked != nullptr) {
        g_variant_unref(unlocked);
        m_bus->locked = false;
    }
    // The session is closed on either outcome. Its error goes to a separate string so that it
    // cannot turn a successful unlock into a reported failure.
    std::string ignored;
    if (GVariant* closed = m_bus->call(session_path.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()",
                                       ignored))
        g_variant_unref(closed);
    return failure;
}

} // namespace tobrin::platform::testing
