// The system credential store against a real Secret Service: a private gnome-keyring on a private
// session bus, set up by run_with_keyring.sh (the suite's CTest test runs it that way).
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/refresh_token_store.hpp"
#include "platform/credential_store.hpp"

// POSIX leaves it to the program to declare this variable. It stands outside the namespaces so
// that it names the C library's own object; the last test walks it to build a child's environment.
extern char** environ;

namespace tamsel::platform {
namespace {

using Kind = CredentialError::Kind;

// Widens each character to two bytes, low byte first and a zero after it, so "a" becomes 61 00.
// This equals UTF-16LE for ASCII input only; empty text gives an empty vector.
std::vector<std::uint8_t> utf16le(std::string_view ascii) {
    std::vector<std::uint8_t> bytes;
    for (const char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// One item as the Secret Service itself holds it, read without the launcher's code.
struct RawItem {
    // Empty also when the service returned no label.
    std::string label;
    // An ordered map, so a test can compare the whole set with a literal in one step.
    std::map<std::string, std::string> attributes;
    // Stays empty both for a secret of no bytes and for an item whose secret was not loaded.
    std::vector<std::uint8_t> secret;
};

// Searches by the two attributes over a connection opened for this call. SECRET_SEARCH_ALL returns
// every match instead of the first, so the size checks in the tests can notice a second item under
// the same key. A failed connection or search records a test failure, so an empty result caused by
// an error cannot pass unnoticed.
std::vector<RawItem> raw_items(std::string_view service, std::string_view user) {
    GError* error = nullptr;
    // Opening creates a new proxy instead of taking libsecret's shared one, and the flag sets up
    // the session through which secrets are transferred.
    SecretService* connection = secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    if (connection == nullptr) {
        g_clear_error(&error);
        return {};
    }
    // The table below stores bare pointers, and a string_view need not end in a NUL. These copies
    // provide the terminator and must outlive the query.
    const std::string service_text(service), user_text(user);
    // Created without destroy functions, so freeing the table leaves the literals and the c_str()
    // buffers alone. The const_casts are there because GLib takes untyped, non-const pointers.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("service"),
                        const_cast<char*>(service_text.c_str()));
    g_hash_table_insert(query, const_cast<char*>("user"), const_cast<char*>(user_text.c_str()));
    // No schema: every item with these attributes, whoever made it.
    GList* found = secret_service_search_sync(
        connection, nullptr, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);

    std::vector<RawItem> items;
    // GLib represents an empty list as a null pointer, so no match means no pass through the loop.
    for (GList* node = found; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        RawItem raw;
        // The label is an allocated string owned by the caller: it is copied into the item first
        // and then freed. g_free accepts null.
        gchar* label = secret_item_get_label(item);
        raw.label = label != nullptr ? label : "";
        g_free(label);
        // Returns a reference the caller must drop. Keys and values belong to the table, so the
        // loop copies them into strings before the unref.
        GHashTable* attributes = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key = nullptr, value = nullptr;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            raw.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        g_hash_table_unref(attributes);
        // Null when the item carries no loaded secret; otherwise a reference that is released
        // below.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            // The buffer belongs to the SecretValue, so it is copied before the unref. The length
            // comes from the call because UTF-16 text is full of zero bytes, at which a C string
            // would end.
            const auto* data =
                reinterpret_cast<const std::uint8_t*>(secret_value_get(secret, &length));
            raw.secret.assign(data, data + length);
            secret_value_unref(secret);
        }
        items.push_back(std::move(raw));
    }
    // Drops the reference the list holds on each item along with the list itself.
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(connection);
    return items;
}

// An absent secret and an empty one both come out as an empty vector, so tests check that the
// optional is filled before comparing bytes.
std::vector<std::uint8_t> bytes_of(const std::optional<CredentialSecret>& secret) {
    if (!secret) return {};
    return {secret->bytes().begin(), secret->bytes().end()};
}

// Starts a new keyring daemon in place of the running one and waits (boundedly) until the new one
// owns the bus name: the daemon may return before it does.
constexpr const char* replace_keyring_script = R"sh(
owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null |
        sed -n 's/^ *string "\(.*\)"$/\1/p'
}
old=$(owner)
printf %s "$TAMSEL_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --replace --daemonize --unlock --components=secrets >/dev/null 2>&1 ||
    exit 1
tries=0
while :; do
    new=$(owner)
    [ -n "$new" ] && [ "$new" != "$old" ] && exit 0
    tries=$((tries + 1))
    [ "$tries" -gt 1200 ] && exit 1
    sleep 0.05
done
)sh";

// Both variables are needed: the address to reach the bus, the password for the script that
// unlocks a replacement daemon.
bool on_a_test_bus() {
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr &&
           std::getenv("TAMSEL_TEST_KEYRING_PASSWORD") != nullptr;
}

// Gives each test a service name built from its own name, for example
// "test.SecondWriteReplacesTheFirst.launcher", so tests sharing one keyring do not meet each
// other's items.
class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before the name is set. The body then does not run, but TearDown does,
        // and the empty name tells it there is nothing to remove.
        if (!on_a_test_bus()) GTEST_SKIP() << "run through tests/credentials/run_with_keyring.sh";
        service = std::string("test.") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".launcher";
    }
    // Runs after a failed ASSERT too, so a test that stopped half way leaves nothing under these
    // two users. Results are dropped because the items are often gone already.
    void TearDown() override {
        if (!service.empty()) {
            (void)store.remove(service, "refresh-token");
            (void)store.remove(service, "other");
        }
    }

    CredentialStore& store = system_credential_store();
    // Empty means that SetUp skipped the test.
    std::string service;
};

// Checks the item from both sides, through the store and through raw_items, so that a mistake made
// alike in writing and reading would still show.
TEST_F(SecretServiceStore, WriteReadRemoveKeepsTheExactBytes) {
    const auto secret =
        utf16le("3f2b8c1e-9d4a-4e6b-8f7c-2a1d5e9b0c3f.Xk9_mQ2-vR7tLp4sWz8nYb1cHd6fJg3eTa5uKo0iNrE");
    ASSERT_TRUE(store.write(service, "refresh-token", secret));

    auto read = store.read(service, "refresh-token");
    // Two layers are checked in turn: first that the call succeeded, then that it found an item. A
    // missing item is a successful read of an empty optional.
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    EXPECT_EQ(bytes_of(*read), secret);

    // What the keyring holds: one item, labelled with the target name, keyed by the launcher's
    // schema, service and user, with the bytes as given.
    const auto items = raw_items(service, "refresh-token");
    // Fatal on a mismatch, because items[0] is read next.
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].label, "refresh-token." + service);
    // The maps are compared whole, so an additional attribute fails as well. libsecret records a
    // schema's name under "xdg:schema".
    EXPECT_EQ(
        items[0].attributes,
        (std::map<std::string, std::string>{
            {"service", service}, {"user", "refresh-token"}, {"xdg:schema", "tamsel.Credential"}}));
    EXPECT_EQ(items[0].secret, secret);

    ASSERT_TRUE(store.remove(service, "refresh-token"));
    read = store.read(service, "refresh-token");
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
    EXPECT_TRUE(raw_items(service, "refresh-token").empty());
}

// Absence is not an error: reading gives success with no value, and removing what is not there
// succeeds, so a removal can be repeated.
TEST_F(SecretServiceStore, MissingItemReadsAsAbsentAndRemovesAsDone) {
    auto read = store.read(service, "refresh-token");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(*read);
    auto removed = store.remove(service, "refresh-token");
    EXPECT_TRUE(removed) << removed.error().message;
}

// Secrets are plain bytes to the store. The first is 6 + 3 = 9 bytes with zeros inside and values
// that are not valid UTF-8; the second has no bytes and replaces the first under the same key.
TEST_F(SecretServiceStore, OddLengthAndEmptySecretsRoundTrip) {
    std::vector<std::uint8_t> odd = utf16le("odd");
    odd.push_back(0xFF);
    odd.push_back(0x00);
    odd.push_back(0x80);
    ASSERT_EQ(odd.size() % 2, 1U);
    for (const auto& secret : {odd, std::vector<std::uint8_t>{}}) {
        ASSERT_TRUE(store.write(service, "refresh-token", secret));
        auto read = store.read(service, "refresh-token");
        // The inner check matters for the empty secret: bytes_of gives the same result for a
        // missing item.
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(bytes_of(*read), secret);
    }
}

TEST_F(SecretServiceStore, SecondWriteReplacesTheFirst) {
    ASSERT_TRUE(store.write(service, "refresh-token", utf16le("first")));
    ASSERT_TRUE(store.write(service, "refresh-token", utf16le("second")));

    const auto items = raw_items(service, "refresh-token");
    // One item, so the second write replaced the first instead of adding another beside it.
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].secret, utf16le("second"));
    auto read = store.read(service, "refresh-token");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(bytes_of(*read), utf16le("second"));
}

// Each of the two surviving items shares one half of its key with the removed one. A removal that
// matched on the service alone or the user alone would take one of them too.
TEST_F(SecretServiceStore, ItemsAreKeyedByServiceAndUser) {
    const std::string other_service = service + ".other";
    ASSERT_TRUE(store.write(service, "refresh-token", utf16le("a")));
    ASSERT_TRUE(store.write(service, "other", utf16le("b")));
    ASSERT_TRUE(store.write(other_service, "refresh-token", utf16le("c")));

    ASSERT_TRUE(store.remove(service, "refresh-token"));
    auto gone = store.read(service, "refresh-token");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    auto same_service = store.read(service, "other");
    ASSERT_TRUE(same_service && *same_service);
    EXPECT_EQ(bytes_of(*same_service), utf16le("b"));
    auto same_user = store.read(other_service, "refresh-token");
    ASSERT_TRUE(same_user && *same_user);
    EXPECT_EQ(bytes_of(*same_user), utf16le("c"));
    // TearDown cleans up under `service` only, so the item under the other name is removed here.
    ASSERT_TRUE(store.remove(other_service, "refresh-token"));
}

// The size limit is inclusive, and refused calls must leave the stored item as it was, which the
// last read confirms.
TEST_F(SecretServiceStore, RefusesWhatNoCredentialCouldHold) {
    // Exactly at the limit, filled with a byte that differs from the oversized attempt's, so the
    // final comparison can tell which write took effect.
    const std::vector<std::uint8_t> largest(max_credential_secret_bytes, 0x41);
    ASSERT_TRUE(store.write(service, "refresh-token", largest));

    const std::vector<std::uint8_t> too_large(max_credential_secret_bytes + 1, 0x42);
    auto written = store.write(service, "refresh-token", too_large);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, Kind::TooLarge);

    // Names a D-Bus string cannot carry, or that a NUL would cut short.
    const std::string with_nul("refresh-token\0x", 15);
    const std::string not_utf8 = "refresh-\xFF";
    // The explicit length 15 keeps the NUL and the x after the 13 characters of "refresh-token".
    // Cut at the NUL, the name would equal the real one, and the remove below would delete the
    // stored item. The other name holds 0xFF, a byte that occurs nowhere in valid UTF-8.
    for (const auto& user : {with_nul, not_utf8}) {
        EXPECT_FALSE(store.write(service, user, largest));
        EXPECT_FALSE(store.read(service, user));
        EXPECT_FALSE(store.remove(service, user));
    }

    auto read = store.read(service, "refresh-token");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(bytes_of(*read), largest);
}

// Runs the token store on top of the real credential store: the raw item must hold UTF-16LE, and
// loading must turn it back into the original text.
TEST_F(SecretServiceStore, TheRefreshTokenStoreKeepsTheTokenAsUtf16) {
    const credentials::RefreshTokenStore tokens(store, service);
    constexpr std::string_view token =
        "11111111-2222-4333-8444-555555555555.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    ASSERT_TRUE(tokens.store_refresh_token(core::SecretString::copy_of(token)));

    const auto items = raw_items(service, "refresh-token");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].label, tokens.target_name());
    // The token is plain ASCII, which is what utf16le needs.
    EXPECT_EQ(items[0].secret, utf16le(token));

    auto loaded = tokens.load_refresh_token();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->view(), token);
    ASSERT_TRUE(tokens.delete_refresh_token());
    loaded = tokens.load_refresh_token();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
}

TEST_F(SecretServiceStore, ReachesAKeyringThatWasReplacedSinceTheLastCall) {
    ASSERT_TRUE(store.write(service, "refresh-token", utf16le("before")));
    // A new daemon takes the bus name over; the old one and its transfer sessions are gone.
    const int replaced = std::system(replace_keyring_script);
    // Zero means the script saw a new owner of the bus name. It gives up after about 1200 waits of
    // 0.05 s, roughly a minute.
    ASSERT_EQ(replaced, 0);

    // The first call after the swap has to succeed by itself, with no failed attempt before it,
    // and has to find the item written under the old daemon.
    auto read = store.read(service, "refresh-token");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    EXPECT_EQ(bytes_of(*read), utf16le("before"));
    EXPECT_TRUE(store.write(service, "refresh-token", utf16le("after")));
}

// Runs in a child process started by the next test, with the session bus address pointing
// nowhere: a process that has never reached the bus.
TEST(SecretServiceAbsent, FailsAsValuesThenWorksOnceTheServiceIsThere) {
    // The parent test sets both variables for its child; in an ordinary run they are missing and
    // this test skips.
    const char* marker = std::getenv("TAMSEL_TEST_ABSENT_MARKER");
    const char* real_bus = std::getenv("TAMSEL_TEST_REAL_BUS");
    if (marker == nullptr || real_bus == nullptr) GTEST_SKIP() << "started by the test below";
    CredentialStore& store = system_credential_store();
    const std::string service = "test.absent.launcher";

    // Without a bus, each of the three operations must return an Unavailable error as its result.
    auto read = store.read(service, "refresh-token");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::Unavailable);
    auto written = store.write(service, "refresh-token", utf16le("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, Kind::Unavailable);
    auto removed = store.remove(service, "refresh-token");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, Kind::Unavailable);

    // The bus appears (no other thread runs yet, so the environment may change): the same store
    // object now reaches it.
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", real_bus, 1), 0);
    ASSERT_TRUE(store.write(service, "refresh-token", utf16le("x")));
    read = store.read(service, "refresh-token");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(bytes_of(*read), utf16le("x"));
    ASSERT_TRUE(store.remove(service, "refresh-token"));

    // Written only if no check failed; a failed ASSERT returns before reaching it. The parent
    // relies on the file because a skipped test also ends with exit status 0.
    if (!::testing::Test::HasFailure()) std::ofstream(marker) << "ran";
}

// Uses a separate process because the store in this one may already have reached the bus. The
// child runs just the test above, and the parent judges it by exit status and marker file.
TEST(SecretServiceAbsent, ChildWithoutABusFailsCleanlyAndRecovers) {
    if (!on_a_test_bus()) GTEST_SKIP() << "run through tests/credentials/run_with_keyring.sh";
    // Keeps a child from starting children of its own should it ever run without the filter.
    if (std::getenv("TAMSEL_TEST_ABSENT_MARKER") != nullptr) GTEST_SKIP() << "in the child";
    // The process id keeps the markers of test runs at the same time apart.
    const std::filesystem::path marker =
        std::filesystem::temp_directory_path() / ("tamsel-absent-" + std::to_string(::getpid()));
    // A file left by an earlier process with the same id would count as success. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(marker);

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The old address is dropped, not just followed by the new one, since with two entries of
        // one name the lookup could return the old one.
        if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
        env.emplace_back(*entry);
    }
    // A socket path beside the marker that this test does not create, so connecting to it fails.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (marker.string() + ".no-bus"));
    env.push_back(std::string("TAMSEL_TEST_REAL_BUS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    env.push_back("TAMSEL_TEST_ABSENT_MARKER=" + marker.string());
    std::vector<char*> envp;
    // Taken after the last push_back: growth of `env` may move its strings, and these pointers
    // would then dangle.
    for (auto& entry : env) envp.push_back(entry.data());
    // The environment array must end with a null pointer.
    envp.push_back(nullptr);

    // On Linux this link names the running test binary, so the child is the same build.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        "--gtest_filter=SecretServiceAbsent.FailsAsValuesThenWorksOnceTheServiceIsThere";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    // Returns the error number itself, with zero for success.
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Tells a finished test body from one that was skipped or matched no filter, both of which can
    // exit with 0.
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the child's test did not run to its end";
    std::filesystem::remove(marker);
}

}  // namespace
}  // namespace tamsel::platform
