/*
 * Tests how account and session records are read from JSON, checked and written back. Small
 * builders produce well-formed account and session texts, and the tests either use them whole or
 * damage one part and compare the exact error message. Reading and checking are separate stages:
 * the record reader enforces fields and types, while validate_session_response applies the rules
 * for tokens, user names and expiry lengths. Further tests compare buffer addresses to show that
 * secrets are moved out of a parsed tree, and compare request bodies with the general compact
 * writer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/account.hpp"
#include "api/session_records.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"

namespace tamsel::api {
namespace {

constexpr std::string_view id_text = "0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
// Differs from id_text so that a reader that swapped the two UUID fields would fail the
// comparisons.
constexpr std::string_view game_id_text = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
// 36 characters, a dot at index 36 and 43 more characters make the 80 bytes that the session check
// requires.
constexpr std::string_view access_token =
    "11111111-2222-4333-8444-555555555555.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Has a second dot, at index 40, plus '-' and '_', so the check is also tried on the less common
// characters it allows.
constexpr std::string_view refresh_token =
    "66666666-7777-4888-9999-aaaaaaaaaaaa.r-_.rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr";

// The id is inserted without escaping, so callers can pass malformed ids as well. Keys stand in
// the order the record writer emits them, which lets tests compare written output with this text
// directly.
std::string account_json(std::string_view id = id_text) {
    return R"({"id":")" + std::string(id) + R"(","username":"Steve_01","minecraftUuid":")" +
           std::string(game_id_text) + R"("})";
}

// `account` is raw JSON, not a string value: passing "null" or an object with an extra key changes
// the structure itself. The default argument's temporary string lives until the call's full
// expression ends, so the view is valid throughout the body.
std::string session_json(std::string_view account = account_json()) {
    return R"({"account":)" + std::string(account) + R"(,"accessToken":")" +
           std::string(access_token) +
           R"(","accessExpiresAt":"2031-05-01T10:00:00Z","refreshToken":")" +
           std::string(refresh_token) + R"(","refreshExpiresAt":"2031-06-01T10:00:00Z"})";
}

// A write failure is recorded without ending the test, and the empty text returned then makes the
// caller's comparison fail too.
std::string compact(const core::JsonValue& value) {
    auto text = core::write_json_compact(value);
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::string();
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Upper case, braces, the URN prefix and missing hyphens are all input variants of one id. Each
// must come back as id_text, so the written form does not depend on how the id was spelled.
TEST(AccountRecord, ReadsEveryUuidFormAndWritesLowerCaseHyphenated) {
    const std::string forms[] = {
        std::string(id_text),
        "0F8E1A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B",
        "{0f8e1a2b-3c4d-4e5f-8A9B-0c1d2e3f4a5b}",
        "urn:uuid:0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b",
        "0f8e1a2b3c4d4e5f8a9b0c1d2e3f4a5b",
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        auto account = core::read_record<Account>(account_json(form));
        ASSERT_TRUE(account) << account.error().message;
        EXPECT_EQ(account->id.to_string(), id_text);
        EXPECT_EQ(account->username, "Steve_01");
        EXPECT_EQ(compact(core::to_json(*account)), account_json());
    }
    // Any version is accepted, 0 included.
    auto nil_version =
        core::read_record<Account>(account_json("00000000-0000-0000-0000-000000000001"));
    ASSERT_TRUE(nil_version);
    // The version is the first digit of the third group, here 0. The final 1 keeps the id from
    // being all zeros.
    EXPECT_EQ(nil_version->id.version(), 0U);
}

// An array carries no keys, so position alone decides which field a value fills.
TEST(AccountRecord, ArrayFormHoldsTheThreeValuesInOrder) {
    auto account = core::read_record<Account>(R"([")" + std::string(id_text) + R"(","Alex",")" +
                                              std::string(game_id_text) + R"("])");
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(account->username, "Alex");
    EXPECT_EQ(account->minecraftUuid.to_string(), game_id_text);
}

// Each row breaks one rule and expects the path of the offending value, with `$` as the root. Keys
// are case-sensitive: "ID" is reported as unknown, ahead of the missing "id". The three malformed
// ids are one character short, open a brace without closing it, or end in a space, so the reader
// neither trims nor repairs.
TEST(AccountRecord, RefusesAnythingButTheExactRecord) {
    const std::string id = std::string(id_text);
    const std::string game = std::string(game_id_text);
    const struct {
        std::string json;
        std::string_view message;
    } cases[] = {
        {R"({"id":")" + id + R"(","username":"Alex","minecraftUuid":")" + game +
             R"(","email":"a@b.c"})",
         "$.email: unknown field"},
        {R"({"id":")" + id + R"(","username":"Alex"})", "$.minecraftUuid: missing field"},
        {R"({"id":")" + id + R"(","id":")" + id + R"(","username":"Alex","minecraftUuid":")" +
             game + R"("})",
         "$.id: repeated field"},
        {R"({"ID":")" + id + R"(","username":"Alex","minecraftUuid":")" + game + R"("})",
         "$.ID: unknown field"},
        {R"({"id":")" + id + R"(","username":null,"minecraftUuid":")" + game + R"("})",
         "$.username: invalid type: null, expected a string"},
        {R"({"id":7,"username":"Alex","minecraftUuid":")" + game + R"("})",
         "$.id: invalid type: integer, expected a formatted UUID string"},
        {R"({"id":")" + id.substr(1) + R"(","username":"Alex","minecraftUuid":")" + game + R"("})",
         "$.id: invalid value: string, expected a formatted UUID string"},
        {R"({"id":"{)" + id + R"(","username":"Alex","minecraftUuid":")" + game + R"("})",
         "$.id: invalid value: string, expected a formatted UUID string"},
        {R"({"id":")" + id + R"( ","username":"Alex","minecraftUuid":")" + game + R"("})",
         "$.id: invalid value: string, expected a formatted UUID string"},
        {R"([")" + id + R"(","Alex"])",
         "$: invalid length 2, expected struct Account as an array of 3 values"},
        {R"("Alex")", "$: invalid type: string, expected struct Account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto account = core::read_record<Account>(c.json);
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().message, c.message);
    }
}

TEST(SessionResponseRecord, ReadsTheAnswerAndTakesTheTokensOver) {
    auto session = core::read_record<SessionResponse>(session_json());
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->account.username, "Steve_01");
    EXPECT_EQ(session->accessToken.view(), access_token);
    EXPECT_EQ(session->refreshToken.view(), refresh_token);
    EXPECT_EQ(session->accessExpiresAt, "2031-05-01T10:00:00Z");
    EXPECT_EQ(session->refreshExpiresAt, "2031-06-01T10:00:00Z");
    EXPECT_TRUE(validate_session_response(*session));

    // A tree that is given up hands its string buffer over: the token is not copied.
    auto tree = core::parse_json(session_json());
    ASSERT_TRUE(tree);
    // Members keep their source order, so index 1 is accessToken, after account. The address has
    // to be taken before the tree is moved from.
    const char* parsed_buffer = tree->as_object()[1].value.as_string().data();
    auto adopted = core::from_json<SessionResponse>(std::move(*tree));
    ASSERT_TRUE(adopted);
    // An equal address shows that the buffer itself changed hands. The token's 80 bytes are too
    // long for the in-object storage of common string implementations, where a move would change
    // the address.
    EXPECT_EQ(adopted->accessToken.view().data(), parsed_buffer);
}

// Both the session and its nested account are given as arrays. The expiry texts "a" and "b" are
// accepted because the reader asks only for strings there.
TEST(SessionResponseRecord, ArrayFormsAreAcceptedAtBothLevels) {
    const std::string account =
        R"([")" + std::string(id_text) + R"(","Steve_01",")" + std::string(game_id_text) + R"("])";
    const std::string json = "[" + account + R"(,")" + std::string(access_token) + R"(","a",")" +
                             std::string(refresh_token) + R"(","b"])";
    auto session = core::read_record<SessionResponse>(json);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->account.minecraftUuid.to_string(), game_id_text);
    EXPECT_EQ(session->refreshExpiresAt, "b");
}

TEST(SessionResponseRecord, RefusesIncompleteOrMistypedAnswers) {
    const std::string full = session_json();
    // Cuts from the comma before the last member and closes the object again, so the text stays
    // valid JSON and the missing field is the sole fault.
    const std::string without_refresh_expiry =
        full.substr(0, full.find(R"(,"refreshExpiresAt")")) + "}";
    const std::string numeric_access =
        R"({"account":)" + account_json() +
        R"(,"accessToken":12,"accessExpiresAt":"x","refreshToken":")" + std::string(refresh_token) +
        R"(","refreshExpiresAt":"y"})";
    // Drops the account's closing brace to append one more member. The expected path,
    // $.account.email, shows that errors in nested records carry the outer field's name.
    const std::string account_with_email =
        session_json(account_json().substr(0, account_json().size() - 1) + R"(,"email":"e"})");
    const struct {
        std::string json;
        std::string_view message;
    } cases[] = {
        {without_refresh_expiry, "$.refreshExpiresAt: missing field"},
        {numeric_access, "$.accessToken: invalid type: integer, expected a string"},
        {account_with_email, "$.account.email: unknown field"},
        {session_json("null"), "$.account: invalid type: null, expected struct Account"},
        {full + "x", ""},  // trailing garbage: a parser message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto session = core::read_record<SessionResponse>(c.json);
        ASSERT_FALSE(session);
        // An empty expected message means that only the failure itself is checked, as the wording
        // belongs to the parser and not to the record reader.
        if (!c.message.empty()) {
            EXPECT_EQ(session.error().message, c.message);
        }
        // No message repeats a token.
        EXPECT_EQ(session.error().message.find(refresh_token.substr(0, 12)), std::string::npos);
    }
}

// Indexes count from 0: 36 bytes, the dot, then 43 bytes. Shifting the token by one keeps the
// length at 80 but moves the dot, so those rows test the position apart from the length. The row
// of underscores and hyphens shows that the first part need not look like a UUID.
TEST(SessionCheck, TokensMustBeEightyBytesWithTheDotAtThirtySix) {
    const std::string good(access_token);
    // Works on a fresh copy each time, so a row differs from the good token in exactly one byte
    // and its length stays 80.
    const auto with = [&](std::size_t index, char c) {
        std::string token = good;
        token[index] = c;
        return token;
    };
    const struct {
        std::string token;
        bool valid;
    } cases[] = {
        {good, true},
        {std::string(refresh_token), true},  // further dots besides the one at 36
        {good.substr(0, 79), false},
        {good + "A", false},
        {"A" + good.substr(0, 79), false},  // dot at 37
        {good.substr(1) + "A", false},      // dot at 35
        {with(36, 'A'), false},
        {with(5, '+'), false},
        {with(50, '/'), false},
        {with(79, '='), false},
        {with(10, ' '), false},
        {with(0, '\0'), false},
        {with(40, '\xC3'), false},
        {std::string(36, '_') + "." + std::string(43, '-'), true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(is_valid_session_token(c.token), c.valid);
    }
}

// Rows sit on both sides of each limit: 3 and 16 characters pass, 2 and 17 do not. The Cyrillic
// name has 5 letters in 10 bytes, within the limits by either count, so it is refused for its
// characters. The trailing newline row shows that the whole name is examined.
TEST(SessionCheck, UsernamesAreThreeToSixteenLettersDigitsOrUnderscores) {
    const struct {
        std::string_view name;
        bool valid;
    } cases[] = {
        {"abc", true},
        {"A_1", true},
        {"abcdefghijklmnop", true},
        {"___", true},
        {"ab", false},
        {"abcdefghijklmnopq", false},
        {"ab-c", false},
        {"ab c", false},
        {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA", false},  // Cyrillic
        {"abc\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_username(c.name), c.valid);
    }
}

TEST(SessionCheck, RefusesTheWholeAnswerWhenOnePartFails) {
    // Reads a new valid session for every call and applies one change to it, so a refusal can only
    // come from that change.
    const auto check = [](auto change) {
        auto session = core::read_record<SessionResponse>(session_json());
        EXPECT_TRUE(session);
        change(*session);
        return validate_session_response(*session);
    };
    // The unchanged session must pass, or the refusals below would prove nothing.
    EXPECT_TRUE(check([](SessionResponse&) {}));
    // Expiry texts are not read as times: 64 bytes of anything pass, 65 do not.
    EXPECT_TRUE(check([](SessionResponse& s) {
        s.accessExpiresAt = std::string(64, '#');
        s.refreshExpiresAt = "1970-01-01T00:00:00Z";
    }));
    EXPECT_FALSE(check([](SessionResponse& s) { s.accessExpiresAt = std::string(65, '0'); }));
    EXPECT_FALSE(check([](SessionResponse& s) { s.refreshExpiresAt = std::string(65, '0'); }));
    EXPECT_FALSE(check([](SessionResponse& s) { s.account.username = "ab"; }));
    // Without its first character the token has 79 bytes and its dot at index 35.
    EXPECT_FALSE(check([](SessionResponse& s) {
        s.accessToken = core::SecretString::copy_of(access_token.substr(1));
    }));
    // The length of 80 is right here, but index 36 holds a letter where the dot belongs.
    EXPECT_FALSE(check([](SessionResponse& s) {
        s.refreshToken = core::SecretString::copy_of(std::string(80, 'a'));
    }));
}

TEST(LoginLocalRequestRecord, ReadsObjectOrArrayAndAdoptsThePassword) {
    // The two objects differ only in key order, which must not matter; in the array the user name
    // has to come first.
    for (const std::string_view json :
         {R"({"username":"Steve","password":"correct horse"})",
          R"({"password":"correct horse","username":"Steve"})", R"(["Steve","correct horse"])"}) {
        SCOPED_TRACE(json);
        auto tree = core::parse_json(json);
        ASSERT_TRUE(tree);
        auto request = core::from_json<LoginLocalRequest>(std::move(*tree));
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(request->username, "Steve");
        EXPECT_EQ(request->password.view(), "correct horse");
    }

    // The password's buffer is the parsed string's own (long enough to live on the heap).
    const std::string password(40, 'p');
    auto tree = core::parse_json(R"({"username":"Steve","password":")" + password + R"("})");
    ASSERT_TRUE(tree);
    // Index 1 is the password, the second member in the text. The pointer is only compared later,
    // not read through.
    const char* parsed_buffer = tree->as_object()[1].value.as_string().data();
    auto request = core::from_json<LoginLocalRequest>(std::move(*tree));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->password.view().data(), parsed_buffer);
}

TEST(LoginLocalRequestRecord, RefusalsSayWhatIsWrong) {
    const struct {
        std::string_view json;
        std::string_view message;
    } cases[] = {
        {R"({"username":"Steve","password":"secret12","remember":true})",
         "$.remember: unknown field"},
        {R"({"username":"Steve"})", "$.password: missing field"},
        {R"("Steve")", "$: invalid type: string, expected struct LoginLocalRequest"},
        {R"(null)", "$: invalid type: null, expected struct LoginLocalRequest"},
        {R"({"username":"Steve","password":12345678})",
         "$.password: invalid type: integer, expected a string"},
        {R"(["Steve"])",
         "$: invalid length 1, expected struct LoginLocalRequest as an array of 2 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto tree = core::parse_json(c.json);
        // Every text here is valid JSON, so parsing must succeed and the refusal has to come from
        // the record reader.
        ASSERT_TRUE(tree);
        auto request = core::from_json<LoginLocalRequest>(std::move(*tree));
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message, c.message);
    }
}

// Bodies are built by dedicated writers, so their output is held against the general JSON writer
// to keep the two in step.
TEST(RequestBodies, AreCompactWithTheWritersEscapingInOneExactBuffer) {
    LoginLocalRequest login{"Steve_01", core::SecretString::copy_of("pa\"ss\\wo/rd")};
    auto body = write_login_request(login);
    ASSERT_TRUE(body);
    // The quote and the backslash are escaped while the slash is left as it is.
    EXPECT_EQ(text_of(*body), R"({"username":"Steve_01","password":"pa\"ss\\wo/rd"})");
    // Equal capacity and size mean that the buffer has no spare room, as expected when the escaped
    // length is worked out before writing.
    EXPECT_EQ(body->capacity(), body->size());

    auto refresh = write_refresh_request(RefreshRequest{refresh_token});
    ASSERT_TRUE(refresh);
    EXPECT_EQ(text_of(*refresh), R"({"refreshToken":")" + std::string(refresh_token) + R"("})");
    EXPECT_EQ(refresh->capacity(), refresh->size());

    // Every escape agrees with the launcher's own compact writer.
    const std::string values[] = {
        "",           std::string("\0\x01\x1f", 3),
        "\b\f\n\r\t", "\x7f/<>&'",
        "\"\\\"\\",   "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xF0\x9F\x8E\xB5",
    };
    // The values cover empty text, control characters including a zero byte (hence the explicit
    // length of 3), the short escapes, characters that need no escape, runs of quotes and
    // backslashes, and UTF-8 sequences of two and four bytes.
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        core::JsonObject members;
        // The order must match the body's, user name before password, since the comparison is made
        // on text and not on parsed values.
        members.push_back({"username", core::JsonValue("Alex")});
        members.push_back({"password", core::JsonValue(value)});
        auto written =
            write_login_request(LoginLocalRequest{"Alex", core::SecretString::copy_of(value)});
        ASSERT_TRUE(written);
        EXPECT_EQ(text_of(*written), compact(core::JsonValue(std::move(members))));
        EXPECT_EQ(written->capacity(), written->size());

        core::JsonObject refresh_members;
        refresh_members.push_back({"refreshToken", core::JsonValue(value)});
        auto refresh_written = write_refresh_request(RefreshRequest{value});
        ASSERT_TRUE(refresh_written);
        EXPECT_EQ(text_of(*refresh_written), compact(core::JsonValue(std::move(refresh_members))));
    }

    // Text that is not UTF-8 gives no body, as the compact writer gives no text.
    EXPECT_FALSE(
        write_login_request(LoginLocalRequest{"Alex", core::SecretString::copy_of("\xff")}));
    // 0xC3 opens a two-byte sequence that ends here unfinished, whereas the 0xFF above cannot
    // occur in UTF-8 at all.
    EXPECT_FALSE(write_refresh_request(RefreshRequest{"ab\xC3"}));
}

TEST(AuthSessionRecord, WritesAccountThenHome) {
    // The id is read in upper case without hyphens, yet the expected output uses account_json(),
    // so the nested account must be normalised as well.
    auto account = core::read_record<Account>(account_json("0F8E1A2B3C4D4E5F8A9B0C1D2E3F4A5B"));
    ASSERT_TRUE(account);
    auto home = core::parse_json(R"({"news":[],"online":3})");
    ASSERT_TRUE(home);
    // The home value is an arbitrary JSON tree and has to be written unchanged, with its members
    // in their original order.
    const AuthSession session{*account, std::move(*home)};
    EXPECT_EQ(compact(core::to_json(session)),
              R"({"account":)" + account_json() + R"(,"home":{"news":[],"online":3}})");
}

}  // namespace
}  // namespace tamsel::api
