#include "api/read_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/api_client.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "net/http.hpp"

namespace tamsel::api {
namespace {

// A small record standing for any API answer.
struct Probe {
    std::string name;
    // Being unsigned, this field lets the parsing table check that a count of -1 is refused, just
    // as the string "1" is.
    std::uint32_t count = 0;
    // The wire table compares whole records with this, because its text description of a record
    // gives only the length of the name.
    friend bool operator==(const Probe&, const Probe&) = default;
};

// A record whose one field takes any JSON value, to reach the nesting bound.
struct Nested {
    core::JsonValue value;
};

}  // namespace
}  // namespace tamsel::api

// An explicit specialisation has to sit in a namespace that encloses the template, so the test's
// own namespaces are closed above and reopened below. It must also come before the first parse of
// a Probe, which would otherwise instantiate the general template.
template <>
struct tamsel::core::JsonRecord<tamsel::api::Probe> {
    // The order matters as well as the names: the array form of a record is read by position, so
    // ["a",1] gives name "a" and count 1. Swapping the two entries would break the array cases.
    static constexpr auto fields = std::make_tuple(json_field("name", &tamsel::api::Probe::name),
                                                   json_field("count", &tamsel::api::Probe::count));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::Nested> {
    static constexpr auto fields =
        std::make_tuple(json_field("value", &tamsel::api::Nested::value));
};

namespace tamsel::api {
namespace {

// Walks both edges of the accepted range, 199/200 and 299/300, and the single codes that have a
// kind of their own. Neighbours such as 402, 502 and 504 show that those kinds are not given to a
// whole class of statuses.
TEST(ApiAnswerRules, StatusClasses) {
    struct Case {
        int status;
        // Empty means that the status by itself is no reason to refuse the answer; the other head
        // rules may still do so.
        std::optional<ApiErrorKind> kind;
    };
    const Case cases[] = {
        {100, ApiErrorKind::InvalidResponse},
        {199, ApiErrorKind::InvalidResponse},
        {200, std::nullopt},
        {201, std::nullopt},
        {204, std::nullopt},
        {299, std::nullopt},
        {300, ApiErrorKind::InvalidResponse},
        {302, ApiErrorKind::InvalidResponse},
        {304, ApiErrorKind::InvalidResponse},
        {400, ApiErrorKind::Rejected},
        {401, ApiErrorKind::Unauthorized},
        {402, ApiErrorKind::InvalidResponse},
        {403, ApiErrorKind::Rejected},
        {404, ApiErrorKind::InvalidResponse},
        {429, ApiErrorKind::InvalidResponse},
        {500, ApiErrorKind::InvalidResponse},
        {502, ApiErrorKind::InvalidResponse},
        {503, ApiErrorKind::Unavailable},
        {504, ApiErrorKind::InvalidResponse},
        {0, ApiErrorKind::InvalidResponse},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_for_status(c.status), c.kind) << c.status;
}

TEST(ApiAnswerRules, ContentTypeIsAPrintablePrefixTest) {
    struct Case {
        std::string_view value;
        bool accepted;
    };
    // Letter case is ignored and whatever follows the prefix is accepted as long as it is
    // printable; a tab passes too, while CR, NUL, 0x7F and bytes from 0x80 up do not. The NUL case
    // gives its length, 16 letters plus the NUL making 17, because a view built from the bare
    // literal would stop before the NUL and be accepted.
    const Case cases[] = {
        {"application/json", true},
        {"Application/JSON; charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {"application/json;charset=UTF-8", true},
        {"application/json\t; q=1", true},
        {"application/jsonp", true},  // a prefix test, as written
        {"application/json-seq", true},
        {"", false},
        {"text/json", false},
        {"application/jso", false},
        {"application/merge-patch+json", false},
        {"application/problem+json", false},
        {" application/json", false},  // the HTTP layer trims blanks; anything left counts
        {"application/json; x=\x80", false},
        {"application/json; x=\xC3\xA9", false},
        {"application/json; x=\x7F", false},
        {"application/json\r", false},
        {std::string_view("application/json\0", 17), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_json_content_type(c.value), c.accepted) << '"' << c.value << '"';
    }
}

// The status is judged first, then the first Content-Type, whatever the case of its name, and the
// first Content-Length. A length that does not parse as a number counts as no length at all, so it
// does not refuse the head.
TEST(ApiAnswerRules, HeadJudgementUsesTheFirstOfEachHeader) {
    using net::HttpHead;
    struct Case {
        std::string_view name;
        HttpHead head;
        std::optional<ApiErrorKind> kind;
    };
    // The bound is inclusive: 65536 passes and 65537 does not. The overflowing value is 2^64, one
    // more than 64 bits can hold, so it is treated like the unreadable "99999999x" and not as a
    // length that is too large.
    const Case cases[] = {
        {"plain", {200, {{"Content-Type", "application/json"}}}, std::nullopt},
        {"no Content-Type", {200, {{"Content-Length", "2"}}}, ApiErrorKind::InvalidResponse},
        {"first Content-Type wrong",
         {200, {{"content-type", "text/plain"}, {"Content-Type", "application/json"}}},
         ApiErrorKind::InvalidResponse},
        {"first Content-Type right",
         {200, {{"CONTENT-TYPE", "application/json"}, {"Content-Type", "text/plain"}}},
         std::nullopt},
        {"length at the bound",
         {200, {{"Content-Type", "application/json"}, {"Content-Length", "65536"}}},
         std::nullopt},
        {"length over the bound",
         {200, {{"Content-Type", "application/json"}, {"Content-Length", "65537"}}},
         ApiErrorKind::InvalidResponse},
        {"plus sign read as a number",
         {200, {{"Content-Type", "application/json"}, {"Content-Length", "+65537"}}},
         ApiErrorKind::InvalidResponse},
        {"only the first length counts",
         {200,
          {{"Content-Type", "application/json"},
           {"Content-Length", "12"},
           {"Content-Length", "99999999"}}},
         std::nullopt},
        {"unreadable length ignored",
         {200, {{"Content-Type", "application/json"}, {"Content-Length", "99999999x"}}},
         std::nullopt},
        {"overflowing length ignored",
         {200, {{"Content-Type", "application/json"}, {"Content-Length", "18446744073709551616"}}},
         std::nullopt},
        {"status before everything",
         {503, {{"Content-Type", "text/html"}}},
         ApiErrorKind::Unavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_answer_head(c.head), c.kind) << c.name;
    }
}

TEST(ApiAnswerRules, ParsingIsStrictAndBoundedAt127Levels) {
    // Builds balanced nested arrays inside the record's object: deep(2) is {"value":[[]]}, three
    // levels in all. So n arrays make n + 1 levels, which is why max_answer_depth - 1 lands
    // exactly on the bound and max_answer_depth goes one past it.
    const auto deep = [](std::size_t arrays) {
        return R"({"value":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The record's own object is the first level.
    EXPECT_TRUE(parse_answer<Nested>(deep(max_answer_depth - 1)).has_value());
    EXPECT_EQ(parse_answer<Nested>(deep(max_answer_depth)).error(), ApiErrorKind::InvalidResponse);

    struct Case {
        std::string_view text;
        bool accepted;
    };
    // Blanks around the value are limited to JSON's own four, so a form feed is refused, and so is
    // a leading byte order mark. Each field must appear exactly once with the right type, and the
    // array form must have exactly as many elements as the record has fields.
    const Case cases[] = {
        {R"({"name":"a","count":1})", true},
        {" \t\r\n{\"count\":1,\"name\":\"a\"} \t\r\n", true},
        {R"(["a",1])", true},
        {"{\"name\":\"a\",\"count\":1}\f", false},
        {R"({"name":"a","count":1}x)", false},
        {R"({"name":"a","count":1}{})", false},
        {R"({"name":"a","count":1,"extra":0})", false},
        {R"({"name":"a","count":1,"name":"b"})", false},
        {R"({"name":"a"})", false},
        {R"({"name":"a","count":"1"})", false},
        {R"({"name":"a","count":-1})", false},
        {R"({"name":null,"count":1})", false},
        {R"(["a",1,2])", false},
        {"\xEF\xBB\xBF{\"name\":\"a\",\"count\":1}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Only acceptance is compared here; the kind of error is checked by the depth case above
        // and by the wire table.
        EXPECT_EQ(parse_answer<Probe>(c.text).has_value(), c.accepted) << c.text;
    }
}

#if TAMSEL_STAND_IN_TRANSPORT

const std::string apex(build::apex_domain);
// The "*" stands for the method, since the tests below reach this one path with both get and
// remove requests. It copies apex, and globals in one source file are initialised in the order
// they are written, so it has to stay below it.
const devnet::RouteKey probe_route{"*", apex, "/api/v1/probe"};

// The API host served in-process under its real name, through the launcher's own build
// transport: a leaf of this build's stand-in CA and the build's host mapping.
class StandInApi : public testing::StandInApi {
public:
    StandInApi() : testing::StandInApi({apex}) {}
};

// Turns a result into short text, so that a failing case near the size bound does not print 65,515
// letters. Probe{"a", 1} becomes "Probe{name of 1 bytes, count 1}". Two names of equal length look
// the same here, so callers must also compare the records themselves.
std::string describe(const std::expected<Probe, ApiErrorKind>& read) {
    if (!read) return std::string(to_string(read.error()));
    return "Probe{name of " + std::to_string(read->name.size()) + " bytes, count " +
           std::to_string(read->count) + "}";
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(devnet::reason_phrase(status)) +
           "\r\n";
}

// A head written byte for byte: the status line, `fields` (each "Name: value\r\n") and the
// blank line.
std::string head(int status, std::string_view fields) {
    // With empty fields the status line is followed directly by the blank line, which gives a
    // complete head without any header.
    return status_line(status) + std::string(fields) + "\r\n";
}

devnet::Response answer(int status, std::string body,
                        std::string content_type = "application/json") {
    devnet::Response response;
    response.status = status;
    response.headers = {{"Content-Type", std::move(content_type)}};
    response.body = std::move(body);
    return response;
}

// {"name":"aaa…","count":1} of exactly `size` bytes.
std::string probe_of_size(std::size_t size) {
    // The frame is 21 bytes, so a size of 65,536 leaves a name of 65,515 letters, the number the
    // wire table expects. The size must be at least 21: below that the unsigned subtraction wraps
    // round and building the string throws.
    const std::string frame = R"({"name":"","count":1})";
    return R"({"name":")" + std::string(size - frame.size(), 'a') + R"(","count":1})";
}

// This text is 22 bytes long, and the handwritten heads below declare "Content-Length: 22" for it.
// Changing the text means changing those heads and the record that follows.
const std::string probe_text = R"({"name":"a","count":1})";
const Probe probe{"a", 1};

// Sends one request per case, so that the head rules, the body bound, the parser and the transport
// errors are seen working together. A case that passes the direct rule tests but fails here points
// at the reading of the connection.
TEST(ReadJsonWire, AnswerTable) {
    StandInApi api;
    const auto client = build_api_client().value();
    const auto invalid = std::unexpected(ApiErrorKind::InvalidResponse);
    const auto transport = std::unexpected(ApiErrorKind::Transport);

    // Valid JSON of exactly the largest accepted size. Its two halves are sent as separate chunks,
    // with no declared length, to show that the bound is applied to the sum of the chunks and that
    // reaching it exactly is still accepted.
    const std::string at_bound = probe_of_size(max_answer_bytes);
    const std::string half_a = at_bound.substr(0, max_answer_bytes / 2);
    const std::string half_b = at_bound.substr(max_answer_bytes / 2);
    // One byte too many. Cut at half the bound it gives chunks of 32,768 and 32,769 bytes: the
    // first fits and the second crosses the limit. The script then stalls, so the reader has to
    // refuse at that moment and not at the end of the body.
    const std::string over_bound = probe_of_size(max_answer_bytes + 1);
    const std::string json_type = "Content-Type: application/json\r\n";
    // Heads whose bodies never come: a reader that waited for them would never return, so these
    // show that the refusal is made before the body.
    const auto no_body_after = [](std::string bytes) {
        // Sends exactly these bytes and then stalls without closing, so the reader gets neither a
        // body nor an end of connection to react to.
        return devnet::Script::exact(std::move(bytes)).stall();
    };

    struct Case {
        std::string name;
        // Holds either a well-formed response or a script of raw bytes. The scripts serve for what
        // a response built by the helper above does not express: a missing or repeated header, an
        // odd length, or a connection that breaks off.
        devnet::Answer answer;
        std::expected<Probe, ApiErrorKind> expected;
    };
    // An answer has to pass every rule in turn. A 204, for example, has an accepted status but is
    // still invalid because it carries no Content-Type. The "+11" case has a body of exactly 11
    // bytes, ["abc",123], so the signed length matches what is sent.
    const Case cases[] = {
        // Statuses: only 2xx is read; the others never wait for their bodies.
        {"200", answer(200, probe_text), probe},
        {"201", answer(201, probe_text), probe},
        {"299", answer(299, probe_text), probe},
        {"204 without Content-Type", devnet::Script::exact(head(204, "")), invalid},
        {"302 with Location",
         no_body_after(head(302, "Location: https://" + apex + "/api/v1/other\r\n" + json_type +
                                     "Content-Length: 99\r\n")),
         invalid},
        {"400", no_body_after(head(400, json_type + "Content-Length: 99\r\n")),
         std::unexpected(ApiErrorKind::Rejected)},
        {"401", no_body_after(head(401, json_type + "Content-Length: 99\r\n")),
         std::unexpected(ApiErrorKind::Unauthorized)},
        {"403", answer(403, probe_text), std::unexpected(ApiErrorKind::Rejected)},
        {"404", answer(404, probe_text), invalid},
        {"500", answer(500, probe_text), invalid},
        {"502", answer(502, "<html>bad gateway</html>", "text/html"), invalid},
        {"503 whatever its body", no_body_after(head(503, json_type + "Content-Length: 99999\r\n")),
         std::unexpected(ApiErrorKind::Unavailable)},

        // Content-Type.
        {"Application/JSON with a charset",
         answer(200, probe_text, "Application/JSON; charset=utf-8"), probe},
        {"application/jsonp", answer(200, probe_text, "application/jsonp"), probe},
        {"text/json", answer(200, probe_text, "text/json"), invalid},
        {"application/jso", answer(200, probe_text, "application/jso"), invalid},
        {"application/merge-patch+json", answer(200, probe_text, "application/merge-patch+json"),
         invalid},
        {"a byte 0x80", answer(200, probe_text, "application/json; x=\x80"), invalid},
        {"no Content-Type", devnet::Script::exact(head(200, "Content-Length: 22\r\n"), probe_text),
         invalid},
        {"empty Content-Type",
         devnet::Script::exact(head(200, "Content-Type:\r\nContent-Length: 22\r\n"), probe_text),
         invalid},
        {"second Content-Type does not count",
         devnet::Script::exact(
             head(200, "Content-Type: text/plain\r\n" + json_type + "Content-Length: 22\r\n"),
             probe_text),
         invalid},

        // Content-Length and the body bound.
        {"65,536 declared and sent", answer(200, at_bound), Probe{std::string(65'515, 'a'), 1}},
        {"65,537 declared", no_body_after(head(200, json_type + "Content-Length: 65537\r\n")),
         invalid},
        {"+11 reads as 11",
         devnet::Script::exact(head(200, json_type + "Content-Length: +11\r\n"), R"(["abc",123])"),
         Probe{"abc", 123}},
        {"+65537 reads as 65,537",
         no_body_after(head(200, json_type + "Content-Length: +65537\r\n")), invalid},
        // libcurl itself fails such a transfer.
        {"non-numeric Content-Length",
         devnet::Script::exact(head(200, json_type + "Content-Length: abc\r\n"), probe_text),
         transport},
        {"chunked 65,536",
         devnet::Script::chunked(200, {{"Content-Type", "application/json"}},
                                 std::vector<std::string>{half_a, half_b}),
         Probe{std::string(65'515, 'a'), 1}},
        // Valid JSON past the bound: only the bound refuses these.
        {"chunked 65,537 fails on the crossing chunk",
         devnet::Script::exact(head(200, json_type + "Transfer-Encoding: chunked\r\n"))
             .chunk(over_bound.substr(0, max_answer_bytes / 2))
             .chunk(over_bound.substr(max_answer_bytes / 2))
             .stall(),
         invalid},
        {"close-delimited 65,537",
         devnet::Script::exact(head(200, json_type + "Connection: close\r\n"), over_bound),
         invalid},
        {"empty body", answer(200, ""), invalid},

        // The JSON.
        {"trailing newline", answer(200, probe_text + "\n"), probe},
        {"trailing blanks", answer(200, probe_text + " \t\r\n"), probe},
        {"trailing text", answer(200, probe_text + "\nx"), invalid},
        {"unknown key", answer(200, R"({"name":"a","count":1,"email":"x"})"), invalid},
        {"duplicate key", answer(200, R"({"name":"a","count":1,"count":1})"), invalid},
        {"array form", answer(200, R"(["a",1])"), probe},

        // Broken answers.
        {"body cut short", devnet::Script::drop_after(answer(200, probe_text), 5), transport},
        {"reset in the body", devnet::Script::reset_after(answer(200, probe_text), 5), transport},
        {"closed before the head", devnet::Script::dropped(), transport},
    };
    for (const auto& c : cases) {
        // The answer must be in place before the request goes out. Each case injects one answer
        // and makes one request, which keeps the cases from seeing each other's answers.
        api.server().inject(probe_route, c.answer);
        const auto read = read_json<Probe>(client, ApiRequest::get("api/v1/probe"));
        EXPECT_EQ(describe(read), describe(c.expected)) << c.name;
        // Both sides must hold a record before they are dereferenced. If only one does, the
        // comparison of descriptions above has already reported the mismatch.
        if (read && c.expected) {
            EXPECT_EQ(*read, *c.expected) << c.name;
        }
    }
    // One request per case means that nothing was retried after a broken connection and that the
    // 302 was not followed, although its Location names a path on the same host. Either would
    // raise the count.
    EXPECT_EQ(api.server().request_count(), std::size(cases));
}

// Reading only the status applies none of the rules for JSON answers: an error status is returned
// as a plain number, and a missing or different Content-Type does not matter. An error is left for
// the case where no head arrives.
TEST(ReadJsonWire, StatusReaderStopsAtTheHead) {
    StandInApi api;
    const auto client = build_api_client().value();
    struct Case {
        std::string name;
        devnet::Answer answer;
        std::expected<int, ApiErrorKind> expected;
    };
    // Header fields only, despite the name. They declare 99,999 bytes, more than the JSON reader
    // would accept, yet the status reader is expected to return 200.
    const std::string long_body = "Content-Type: application/json\r\nContent-Length: 99999\r\n";
    const Case cases[] = {
        {"204", devnet::Script::exact(head(204, "")), 204},
        {"401", answer(401, R"({"error":"unauthorized"})"), 401},
        {"503", answer(503, "", "text/plain"), 503},
        // The body is never read: this one never comes.
        {"200 with a body", devnet::Script::exact(head(200, long_body)).stall(), 200},
        {"403 without a Content-Type", devnet::Script::exact(head(403, "Content-Length: 0\r\n")),
         403},
        {"closed before the head", devnet::Script::dropped(),
         std::unexpected(ApiErrorKind::Transport)},
    };
    for (const auto& c : cases) {
        api.server().inject(probe_route, c.answer);
        const auto read = read_status(client, ApiRequest::remove("api/v1/probe"));
        EXPECT_EQ(read, c.expected) << c.name;
    }
}

TEST(ReadJsonWire, AnEndpointThatCannotBeJoinedSendsNothing) {
    StandInApi api;
    const auto client = build_api_client().value();
    // A reference that begins with two slashes names a host of its own when it is resolved as a
    // URL, so joining it to the API's address would lead away from the API host. Both readers must
    // refuse it with the same kind.
    const auto request = ApiRequest::get("//elsewhere.example/api/v1/probe");
    EXPECT_EQ(read_json<Probe>(client, request).error(), ApiErrorKind::PolicyRejected);
    EXPECT_EQ(read_status(client, request).error(), ApiErrorKind::PolicyRejected);
    EXPECT_EQ(api.server().request_count(), 0u);
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::api
