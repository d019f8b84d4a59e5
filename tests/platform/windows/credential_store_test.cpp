/*
 * Drives the system credential store through write, read and remove, and checks the outcome
 * against what Credential Manager itself holds. The fixture works under a service name carrying
 * the process id, clears it before and after a case, and skips the case when the store reports
 * itself unavailable. A read answers in two layers: the outer result tells whether the store could
 * be asked, the inner optional whether a credential was there, so the cases test both before using
 * the bytes. One helper reads the entry through the Windows API directly, so the store's own view
 * is not the sole evidence.
 */
#include "platform/credential_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tamsel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of `text` (ASCII here) as UTF-16 little-endian, as the refresh token is kept.
Bytes utf16le(std::string_view text) {
    Bytes bytes;
    for (const char c : text) {
        // "t" becomes the bytes 0x74 0x00. The fixed zero high byte is right for ASCII only.
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

Bytes bytes_of(const CredentialSecret& secret) {
    return Bytes(secret.bytes().begin(), secret.bytes().end());
}

// CredReadW hands out memory that has to go back through CredFree; delete would be wrong for it.
struct CredentialFree {
    void operator()(PCREDENTIALW credential) const noexcept { ::CredFree(credential); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialFree>;

// The entry as Credential Manager itself holds it, read past the store.
Credential system_entry(const wchar_t* target) {
    PCREDENTIALW raw = nullptr;
    // Null stands for any failure, not just a missing entry; the caller can still ask GetLastError
    // for the reason.
    if (!::CredReadW(target, CRED_TYPE_GENERIC, 0, &raw)) return nullptr;
    return Credential(raw);
}

// A service of this run only, removed before and after each case.
class CredentialStoreTest : public ::testing::Test {
protected:
    const std::string service = "tamsel.test." + std::to_string(::GetCurrentProcessId());
    const std::string user = "refresh-token";
    // Spelled out instead of built from the two fields above, so it pins the store's naming: user,
    // a dot, then service.
    const std::wstring target =
        L"refresh-token.tamsel.test." + std::to_wstring(::GetCurrentProcessId());
    CredentialStore& store = system_credential_store();

    void SetUp() override {
        // Removing a missing entry counts as success, so a fresh machine gets past this.
        // Unavailable skips the case; another error fails it.
        auto removed = store.remove(service, user);
        if (!removed && removed.error().kind == CredentialError::Kind::Unavailable) {
            GTEST_SKIP() << "no Credential Manager here: " << removed.error().message;
        }
        ASSERT_TRUE(removed) << removed.error().message;
    }
    // GoogleTest calls this even when SetUp failed or skipped, so the result is ignored.
    void TearDown() override { (void)store.remove(service, user); }
};

TEST_F(CredentialStoreTest, KeepsOneGenericCredentialWithTheSecretsExactBytes) {
    const Bytes first = utf16le(std::string(80, 'a'));
    // As long as the first secret, 160 bytes, so a check of the length alone could not tell that
    // the replacement happened.
    const Bytes token = utf16le(std::string(40, 'b') + std::string(40, 'C'));
    ASSERT_TRUE(store.write(service, user, first));
    // A second write replaces the first.
    ASSERT_TRUE(store.write(service, user, token));

    const auto read = store.read(service, user);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    EXPECT_EQ(bytes_of(**read), token);

    const Credential entry = system_entry(target.c_str());
    ASSERT_TRUE(entry) << "CredReadW failed with " << ::GetLastError();
    EXPECT_EQ(entry->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(entry->TargetName), target);
    ASSERT_NE(entry->UserName, nullptr);
    EXPECT_EQ(std::wstring(entry->UserName), L"refresh-token");
    EXPECT_EQ(entry->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(Bytes(entry->CredentialBlob, entry->CredentialBlob + entry->CredentialBlobSize),
              token);

    // Exactly one credential of that target.
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    // The filter holds no wildcard, so it matches this target name alone.
    ASSERT_TRUE(::CredEnumerateW(target.c_str(), 0, &count, &found));
    ::CredFree(found);
    EXPECT_EQ(count, 1u);
}

TEST_F(CredentialStoreTest, TellsAMissingCredentialApartAndRemovesOnce) {
    const auto before = store.read(service, user);
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_FALSE(*before);

    ASSERT_TRUE(store.write(service, user, utf16le("token")));
    ASSERT_TRUE(store.remove(service, user));
    EXPECT_FALSE(system_entry(target.c_str()));
    const auto after = store.read(service, user);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_FALSE(*after);
    // Removing what is not there counts as removed.
    EXPECT_TRUE(store.remove(service, user));
}

TEST_F(CredentialStoreTest, HoldsUpToTheLimitAndRefusesMore) {
    Bytes largest(max_credential_secret_bytes);
    // Values wrap at 256: i = 37 would give 259, kept as 3. The pattern makes shifted or cut bytes
    // show up.
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(store.write(service, user, largest));
    const auto read = store.read(service, user);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(bytes_of(**read), largest);

    // One byte more is refused before the store is asked, and the credential stays as it was.
    const auto refused = store.write(service, user, Bytes(max_credential_secret_bytes + 1, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CredentialError::Kind::TooLarge);
    const auto kept = store.read(service, user);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(bytes_of(**kept), largest);

    // An empty secret is a secret too.
    ASSERT_TRUE(store.write(service, user, Bytes{}));
    const auto empty = store.read(service, user);
    ASSERT_TRUE(empty && *empty);
    // The optional holds a secret of size 0, which differs from the empty optional of a missing
    // credential.
    EXPECT_EQ(empty->value().size(), 0u);
}

TEST_F(CredentialStoreTest, RefusesNamesItCannotWriteExactly) {
    // The explicit length 3 keeps the NUL inside the first name; the second is not valid UTF-8.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        for (const bool in_service : {true, false}) {
            SCOPED_TRACE(in_service ? "service" : "user");
            const auto written = in_service ? store.write(bad, user, utf16le("t"))
                                            : store.write(service, bad, utf16le("t"));
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind, CredentialError::Kind::Failed);
            // Here the outer result itself is false: a bad name is an error, not a credential that
            // is merely missing.
            EXPECT_FALSE(in_service ? store.read(bad, user) : store.read(service, bad));
        }
    }
}

}  // namespace
}  // namespace tamsel::platform
