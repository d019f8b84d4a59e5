/*
 * Tests RefreshTokenStore on top of an in-memory credential store that can be told to fail or
 * throw. Tokens go in as UTF-8 SecretStrings, are kept as UTF-16 little-endian bytes under a
 * service and user pair, and are decoded again on reading. The fixture looks at the kept bytes
 * directly, so encoding and decoding are checked apart as well as together. Further tests separate
 * the error kinds: bad token text or bytes, a failure reported by the credential store, and an
 * exception caught by the command forms. Some also check that a token handed over is zeroed.
 */
#include "credentials/refresh_token_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "support/memory_credential_store.hpp"

namespace tamsel::credentials {
namespace {

using Operation = testing::MemoryCredentialStore::Operation;

constexpr std::string_view service = "dev.example.launcher";
// The shape the session check accepts: 36 bytes, a dot, 43 bytes.
constexpr std::string_view token_text =
    "3f2b8c1e-9d4a-4e6b-8f7c-2a1d5e9b0c3f.Xk9_mQ2-vR7tLp4sWz8nYb1cHd6fJg3eTa5uKo0iNrE";

// Writes the low byte of each unit first, so 0xD83C becomes 3C D8, and adds no terminator. Units
// are not checked for pairing, which lets the decoding tests build broken surrogate sequences with
// it.
std::vector<std::uint8_t> utf16le(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Widening one char to one unit is correct for ASCII only; longer UTF-8 sequences would need real
// decoding.
std::vector<std::uint8_t> ascii_utf16le(std::string_view text) {
    return utf16le(std::u16string(text.begin(), text.end()));
}

bool all_zero(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

class RefreshTokenStoreTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so credentials has to stay above store, which
    // is constructed from it. Each test gets a new fixture, so entries and call counts start
    // afresh.
    testing::MemoryCredentialStore credentials;
    RefreshTokenStore store{credentials, service};

    // Goes around RefreshTokenStore to the raw entry; the result is empty when there is no such
    // credential.
    std::optional<std::vector<std::uint8_t>> stored() const {
        return credentials.entry(service, refresh_token_user);
    }
};

TEST_F(RefreshTokenStoreTest, NamesTheCredentialAfterUserAndService) {
    EXPECT_EQ(store.target_name(), "refresh-token.dev.example.launcher");
    const auto launcher = launcher_refresh_token_store();
    EXPECT_EQ(launcher.service(), build::application_identifier);
    EXPECT_EQ(launcher.target_name(),
              "refresh-token." + std::string(build::application_identifier));
}

TEST_F(RefreshTokenStoreTest, WritesTheTokenAsUtf16LittleEndianWithoutTerminator) {
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(token_text)));

    EXPECT_EQ(credentials.entry_count(), 1U);
    const auto bytes = stored();
    ASSERT_TRUE(bytes);
    // The token has 36 + 1 + 43 = 80 characters at two bytes each; a terminator would make it 162.
    EXPECT_EQ(bytes->size(), 160U);
    EXPECT_EQ(*bytes, ascii_utf16le(token_text));

    auto read = store.read_refresh_token_entry();
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // a credential exists. Both must hold before view() may be used.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->view(), token_text);
}

TEST_F(RefreshTokenStoreTest, TextOutsideAsciiRoundTrips) {
    // A token is ASCII once checked, but the encoding itself must hold any text: two-byte and
    // three-byte UTF-8, a pair of surrogates and a NUL.
    const std::string texts[] = {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                 "\xE2\x82\xAC 5", "song \xF0\x9F\x8E\xB5!", std::string("a\0b", 3),
                                 ""};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(text)));
        auto read = store.read_refresh_token_entry();
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->view(), text);
    }
    // U+1F3B5 is D83C DFB5 in UTF-16.
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of("\xF0\x9F\x8E\xB5")));
    // In little-endian order the pair is the four bytes 3C D8 B5 DF.
    EXPECT_EQ(*stored(), utf16le(u"\U0001F3B5"));
}

// A missing credential is a normal outcome, not an error, for reading and deleting alike.
TEST_F(RefreshTokenStoreTest, NoCredentialReadsAsNoneAndDeletesAsDone) {
    auto read = store.read_refresh_token_entry();
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
    EXPECT_TRUE(store.delete_refresh_token_entry());
    // The delete is still passed to the credential store, even though the read before it found
    // nothing.
    EXPECT_EQ(credentials.calls(Operation::Remove), 1U);
}

TEST_F(RefreshTokenStoreTest, SecondWriteReplacesTheFirst) {
    // Has the same 80 characters as the first token except for the last one, so the two cannot be
    // told apart by length.
    const std::string second = std::string(token_text.substr(0, 79)) + "Z";
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(token_text)));
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(second)));

    EXPECT_EQ(credentials.entry_count(), 1U);
    auto read = store.read_refresh_token_entry();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->view(), second);
}

TEST_F(RefreshTokenStoreTest, DeleteRemovesOnlyThisCredential) {
    // Same user, different service: a delete that matched on the user alone would remove this
    // entry too.
    credentials.put("other.launcher", refresh_token_user, ascii_utf16le("kept"));
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(token_text)));
    ASSERT_TRUE(store.delete_refresh_token_entry());
    EXPECT_FALSE(stored());
    EXPECT_TRUE(credentials.entry("other.launcher", refresh_token_user));
}

TEST_F(RefreshTokenStoreTest, SecretsThatDoNotDecodeFailTheRead) {
    // The first two cases fail on an odd byte count and the next four on surrogate pairing. The
    // last consists of complete, valid units, 0x6161 each, so only its length can make it fail.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"odd length", {'a', 0, 'b'}},
        {"one byte", {'a'}},
        {"lone high surrogate at the end", utf16le(u"ab\xD83C")},
        {"high surrogate before a plain unit", utf16le(u"\xD83C"
                                                       u"a")},
        {"lone low surrogate", utf16le(u"a\xDFB5")},
        {"pair in the wrong order", utf16le(u"\xDFB5\xD83C")},
        {"longer than a credential holds",
         std::vector<std::uint8_t>(platform::max_credential_secret_bytes + 2, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Planting the bytes directly is necessary, since the store's own write would not produce
        // such an entry.
        credentials.put(service, refresh_token_user, c.bytes);
        auto read = store.read_refresh_token_entry();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), TokenStoreError::InvalidToken);
    }
    // The largest secret a credential holds still reads.
    credentials.put(service, refresh_token_user,
                    ascii_utf16le(std::string(platform::max_credential_secret_bytes / 2, 'a')));
    auto read = store.read_refresh_token_entry();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->size(), platform::max_credential_secret_bytes / 2);
}

TEST_F(RefreshTokenStoreTest, WriteRefusesWhatCannotBeStoredWithoutCallingTheStore) {
    // Each ASCII character takes two bytes, so this text exceeds the limit by a single character
    // once encoded.
    const std::string too_long(platform::max_credential_secret_bytes / 2 + 1, 'a');
    // 0xC3 opens a two-byte sequence, but the parenthesis, 0x28, is not a continuation byte.
    const std::string not_utf8 = "ab\xC3(";
    for (const auto& text : {too_long, not_utf8}) {
        auto written = store.write_refresh_token_entry(core::SecretString::copy_of(text));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), TokenStoreError::InvalidToken);
    }
    // Counted before the valid write below: text has to be checked and encoded before the
    // credential store is called.
    EXPECT_EQ(credentials.calls(Operation::Write), 0U);

    // Exactly the limit is written.
    const std::string longest(platform::max_credential_secret_bytes / 2, 'a');
    EXPECT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(longest)));
    EXPECT_EQ(stored()->size(), platform::max_credential_secret_bytes);
}

TEST_F(RefreshTokenStoreTest, StoreFailuresAreCredentialErrorsAndChangeNothing) {
    ASSERT_TRUE(store.write_refresh_token_entry(core::SecretString::copy_of(token_text)));
    const auto before = stored();
    // All three kinds end up as StoreFailed. Even TooLarge is not turned into InvalidToken, which
    // is kept for text or bytes that the token store itself refuses.
    const platform::CredentialError failures[] = {
        {platform::CredentialError::Kind::Unavailable, "no session bus"},
        {platform::CredentialError::Kind::Failed, "collection locked"},
        {platform::CredentialError::Kind::TooLarge, "too large"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.message);
        // Each operation is armed once and called once per round, so every call below meets its
        // own failure.
        credentials.fail_next(Operation::Read, failure);
        credentials.fail_next(Operation::Write, failure);
        credentials.fail_next(Operation::Remove, failure);

        auto read = store.read_refresh_token_entry();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), TokenStoreError::StoreFailed);

        auto written = store.write_refresh_token_entry(core::SecretString::copy_of("replacement"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), TokenStoreError::StoreFailed);

        auto deleted = store.delete_refresh_token_entry();
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), TokenStoreError::StoreFailed);

        // Neither the refused "replacement" nor the refused delete may have touched the token
        // written at the start.
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(RefreshTokenStoreTest, TheTokenHandedOverIsZeroedOnSuccessAndOnFailure) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed write" : "successful write");
        if (fail) credentials.fail_next(Operation::Write);
        auto token = core::SecretString::copy_of(token_text);
        // A cleared SecretString keeps its zeroed buffer until destruction, so it can be inspected.
        const char* buffer = token.view().data();

        // std::move only offers the token. The write has to clear it in place; if it moved the
        // text into a local object, the buffer would be freed before the checks below read it.
        const auto written = store.write_refresh_token_entry(std::move(token));
        EXPECT_EQ(written.has_value(), !fail);
        EXPECT_TRUE(token.empty());
        EXPECT_TRUE(all_zero(buffer, token_text.size()));
    }
}

TEST_F(RefreshTokenStoreTest, CommandFormsPassResultsOnAndTurnFaultsIntoCredentialErrors) {
    // Plain results pass through unchanged.
    ASSERT_TRUE(store.store_refresh_token(core::SecretString::copy_of(token_text)));
    auto loaded = store.load_refresh_token();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->view(), token_text);
    ASSERT_TRUE(store.delete_refresh_token());
    // After the delete, loading succeeds again but finds nothing, so the command form keeps "none"
    // apart from an error.
    loaded = store.load_refresh_token();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);

    // An abnormal end of each operation.
    credentials.throw_next(Operation::Read);
    // The exception has to be caught inside the command form and returned as Aborted, which
    // callers can tell from the StoreFailed of an ordinary reported failure.
    loaded = store.load_refresh_token();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), TokenStoreError::Aborted);

    credentials.throw_next(Operation::Write);
    auto token = core::SecretString::copy_of(token_text);
    const char* buffer = token.view().data();
    auto stored_now = store.store_refresh_token(std::move(token));
    ASSERT_FALSE(stored_now);
    EXPECT_EQ(stored_now.error(), TokenStoreError::Aborted);
    EXPECT_TRUE(token.empty());
    // The token must be zeroed on this path as well, so clearing cannot depend on the credential
    // store returning normally.
    EXPECT_TRUE(all_zero(buffer, token_text.size()));
    // The earlier delete emptied the store, and the write that threw must not have left an entry.
    EXPECT_FALSE(stored());

    credentials.throw_next(Operation::Remove);
    auto deleted = store.delete_refresh_token();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), TokenStoreError::Aborted);
}

}  // namespace
}  // namespace tamsel::credentials
