/*
 * Reads, writes and deletes a base64-encoded key in the desktop keyring through libsecret. Every
 * operation first gets the service from the session's open(), then starts an asynchronous call,
 * runs a private main context until the result arrives, and turns the matching finish function's
 * error into an answer. The session holds what the operations share: the service connection, a
 * cached opening failure, and one cancellable fired by one timer. The timer starts with the
 * object, so time spent in an earlier call is no longer available to a later one.
 */
#include "store/secret_keyring.h"

#include <libsecret/secret.h>

#include <functional>

#include "base/encoding.h"

namespace mirelda::store {

using base::ensureSodium;
using base::fromBase64;
using base::toBase64;
namespace {

// The schema name and the attribute name are both part of what a search matches, so changing
// either hides keys already stored. The label is only for display.
constexpr const char* schemaName = "com.mirelda.desktop.key";
constexpr const char* entryAttribute = "use";
constexpr const char* itemLabel = "Mirelda settings key";

// Static, so the pointer stays valid for every call. The zero initialisation matters: the null
// name in attributes[1] ends the attribute list.
const SecretSchema* keySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = entryAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Drops the reference held on each item as well as the list nodes.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// The attributes naming the key; they point into `entry`, which must outlive the table.
std::unique_ptr<GHashTable, HashTableUnref> attributesOf(const std::string& entry) {
    // Created without free functions, so the table never frees the strings it points to; this is
    // what makes the const_casts below harmless.
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>(entryAttribute), const_cast<char*>(entry.c_str()));
    return table;
}

// The result is only lent for the duration of the callback, and the finish functions run later, so
// a reference is taken here; await() hands it to its caller.
void onReady(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = static_cast<GAsyncResult*>(g_object_ref(result));
}

// Fires once, but the cancellable stays cancelled, so calls made after the time box also end with
// a cancellation error.
gboolean onTimeBoxOver(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

}  // namespace

// The calls run on a main context of their own, made the thread's default while the object lives,
// so they neither need nor disturb the window's event loop, and work from any thread.
struct Keyring::Session {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = nullptr;
    GObjectPtr<SecretService> service;
    // Non-empty once opening has failed; open() then gives up at once instead of trying again.
    std::string problem;

    // The context must be the thread's default before any call starts, because that is where
    // callbacks are delivered. Create, use and destroy the object on one thread, as the push and
    // the pop must pair up there.
    explicit Session(std::chrono::milliseconds timeBox) {
        g_main_context_push_thread_default(context);
        timer = g_timeout_source_new(static_cast<guint>(timeBox.count()));
        // The timer borrows the cancellable without a reference, so the destructor destroys the
        // timer first.
        g_source_set_callback(timer, onTimeBoxOver, cancellable, nullptr);
        g_source_attach(timer, context);
    }

    ~Session() {
        service.reset();
        g_source_destroy(timer);
        g_source_unref(timer);
        // Let the service's closing calls finish their bookkeeping before the context goes away.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }

    // Runs one asynchronous call to its end; a cancelled call ends too, with a cancellation error.
    GObjectPtr<GAsyncResult> await(
        const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start) {
        // The callback writes into this stack variable, so the function must not return before it
        // has run, not even after a cancellation.
        GAsyncResult* result = nullptr;
        start(cancellable, onReady, &result);
        while (!result) {
            g_main_context_iteration(context, TRUE);
        }
        return GObjectPtr<GAsyncResult>(result);
    }

    std::string problemOf(GError* error) const {
        // Checked before the error text, since only the timer cancels. The error may be null when
        // a finish function reports failure without giving a reason.
        if (g_cancellable_is_cancelled(cancellable)) {
            return "the keyring did not answer in time";
        }
        return std::string("the keyring failed: ") + (error ? error->message : "no reason given");
    }

    SecretService* open() {
        if (service || !problem.empty()) {
            return service.get();
        }
        auto result = await([](GCancellable* c, GAsyncReadyCallback ready, gpointer slot) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, ready, slot);
        });
        GError* raw = nullptr;
        service.reset(secret_service_open_finish(result.get(), &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        // A timeout at this stage also becomes a problem that find() reports as noService, whereas
        // a timeout in the search itself gives unavailable.
        if (!service) {
            problem = problemOf(error.get());
        }
        return service.get();
    }
};

Keyring::Keyring(std::chrono::milliseconds timeBox) : session_(std::make_unique<Session>(timeBox)) {}

Keyring::~Keyring() = default;

KeyringLookup Keyring::find(const std::string& entry) {
    auto* service = session_->open();
    if (!service) {
        return KeyringLookup::noService(session_->problem);
    }
    auto attributes = attributesOf(entry);
    auto result = session_->await([&](GCancellable* c, GAsyncReadyCallback ready, gpointer slot) {
        // No SECRET_SEARCH_UNLOCK: unlocking may prompt, and start-up must never wait for a person.
        secret_service_search(service, keySchema(), attributes.get(),
                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                              c, ready, slot);
    });
    GError* raw = nullptr;
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_finish(service, result.get(), &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    // A failed search and one without matches both give an empty list; only the error tells them
    // apart. Answering absent for a failure would invite the caller to store a new key.
    if (error) {
        return KeyringLookup::unavailable(session_->problemOf(error.get()));
    }
    bool locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            // Only remembered, because a later unlocked item may still supply the key.
            locked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value) {
            continue;
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        auto bytes = fromBase64(std::string_view(text, length));
        // Anything but exactly 32 decoded bytes is refused; 31 would leave part of the key unset.
        if (!bytes || bytes->size() != SecretKey{}.size()) {
            // Never replaced: it may be the only way to open values saved earlier.
            return KeyringLookup::unavailable("the keyring holds a damaged key");
        }
        SecretKey key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return KeyringLookup::found(key);
    }
    // Reported apart from absent, so that the caller does not create a second key beside the
    // locked one.
    if (locked) {
        return KeyringLookup::unavailable(std::string(keyringLockedProblem));
    }
    return KeyringLookup::absent();
}

std::optional<std::string> Keyring::store(const std::string& entry, const SecretKey& key) {
    auto* service = session_->open();
    if (!service) {
        return session_->problem;
    }
    auto attributes = attributesOf(entry);
    // Stored as base64 text, the form find() decodes.
    auto text = toBase64(key);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
    auto result = session_->await([&](GCancellable* c, GAsyncReadyCallback ready, gpointer slot) {
        secret_service_store(service, keySchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, itemLabel,
                             value.get(), c, ready, slot);
    });
    GError* raw = nullptr;
    bool stored = secret_service_store_finish(service, result.get(), &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!stored) {
        // A locked default collection answers with a prompt that cannot be shown or a bare refusal;
        // the user only needs to know that it is locked.
        if (!g_cancellable_is_cancelled(session_->cancellable) && defaultCollectionLocked()) {
            return std::string(keyringLockedProblem);
        }
        return session_->problemOf(error.get());
    }
    return std::nullopt;
}

// Uses what is left of the same time box. A failure or a missing default collection counts as not
// locked, which leaves store() to report its own error.
bool Keyring::defaultCollectionLocked() {
    auto* service = session_->open();
    if (!service) {
        return false;
    }
    auto result = session_->await([&](GCancellable* c, GAsyncReadyCallback ready, gpointer slot) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, ready,
                                    slot);
    });
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(result.get(), &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    return collection && secret_collection_get_locked(collection.get());
}

bool Keyring::remove(const std::string& entry) {
    auto* service = session_->open();
    if (!service) {
        return false;
    }
    auto attributes = attributesOf(entry);
    auto result = session_->await([&](GCancellable* c, GAsyncReadyCallback ready, gpointer slot) {
        secret_service_clear(service, keySchema(), attributes.get(), c, ready, slot);
    });
    GError* raw = nullptr;
    secret_service_clear_finish(service, result.get(), &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    // The result of the finish call is ignored, so removing an entry that does not exist also
    // succeeds.
    return !error;
}

}  // namespace mirelda::store
