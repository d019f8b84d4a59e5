#include "net/http.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "runtime/notifier.hpp"

namespace tamsel::net {
namespace {

Url url_of(std::string_view text) {
    return parse_url(text).value();
}

// Records nothing; for requests refused before anything is sent.
class NullSink final : public HttpSink {
public:
    bool on_head(const HttpHead&) override {
        ++calls;
        return true;
    }
    bool on_body(std::span<const std::uint8_t>) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

TEST(HttpContentLength, ReadsOnlyPlainUnsignedDecimals) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"65536", 65536},
        {"+11", 11},
        {"007", 7},
        {" \t42\t ", 42},  // header values arrive trimmed; stray blanks change nothing
        {"18446744073709551615", max},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1 2", std::nullopt},
        {"12,12", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"12\x80", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_content_length(c.value), c.expected) << '"' << c.value << '"';
    }
}

TEST(HttpHead, FirstFindsTheEarliestHeaderWhateverItsCase) {
    const HttpHead head{200,
                        {{"content-type", "text/plain"},
                         {"Set-Cookie", "a=1"},
                         {"CONTENT-TYPE", "application/json"},
                         {"set-cookie", "b=2"}}};
    ASSERT_NE(head.first("Content-Type"), nullptr);
    EXPECT_EQ(head.first("Content-Type")->value, "text/plain");
    EXPECT_EQ(head.first("SET-COOKIE")->value, "a=1");
    EXPECT_EQ(head.first("Content-Length"), nullptr);
    EXPECT_EQ(head.first("Content-Typ"), nullptr);
    EXPECT_EQ(head.first(""), nullptr);
}

TEST(HttpSession, SettingsThatWouldLeaveARequestUnboundedOrInjectableAreRefused) {
    HttpSettings no_limit;
    no_limit.total_timeout = std::chrono::milliseconds(0);
    HttpSettings no_connect_limit;
    no_connect_limit.connect_timeout = std::chrono::milliseconds(-1);
    HttpSettings split_agent;
    split_agent.user_agent = "TamselLauncher/0.5.3\r\nX-Injected: 1";
    for (const auto* settings : {&no_limit, &no_connect_limit, &split_agent}) {
        auto session = HttpSession::create(*settings);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().kind, HttpErrorKind::Setup);
    }
    EXPECT_TRUE(HttpSession::create(HttpSettings{}).has_value());
}

// Release builds have no way to trust another authority or to send a host elsewhere.
TEST(HttpSession, TrustAndHostOverridesExistOnlyInTheStandInBuild) {
    HttpSettings with_ca;
    with_ca.ca_file = "/nonexistent/ca.pem";
    HttpSettings with_mapping;
    with_mapping.connect_to = {"releases.localhost:443:127.0.0.1:1"};
    for (const auto* settings : {&with_ca, &with_mapping}) {
        auto session = HttpSession::create(*settings);
        if constexpr (build::is_devnet) {
            EXPECT_TRUE(session.has_value());
        } else {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error().kind, HttpErrorKind::Setup);
        }
    }
}

// Nothing here reaches the network: each request is refused before curl sees it.
TEST(HttpSession, RequestsRefusedBeforeSending) {
    auto session = HttpSession::create(HttpSettings{});
    ASSERT_TRUE(session.has_value());

    struct Case {
        const char* what;
        HttpRequest request;
        HttpErrorKind expected;
    };
    std::vector<Case> cases;
    cases.push_back({"plain http",
                     {HttpMethod::Get, url_of("http://127.0.0.1:9/"), {}, {}, {}},
                     HttpErrorKind::NotHttps});
    cases.push_back({"websocket",
                     {HttpMethod::Get, url_of("wss://127.0.0.1:9/"), {}, {}, {}},
                     HttpErrorKind::NotHttps});
    cases.push_back({"line break in a value",
                     {HttpMethod::Get,
                      url_of("https://127.0.0.1:9/"),
                      {{"X-Note", "a\r\nHost: evil.example"}},
                      {},
                      {}},
                     HttpErrorKind::Setup});
    cases.push_back({"blank in a name",
                     {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {{"X Note", "a"}}, {}, {}},
                     HttpErrorKind::Setup});
    cases.push_back({"empty name",
                     {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {{"", "a"}}, {}, {}},
                     HttpErrorKind::Setup});
    cases.push_back({"body on GET",
                     {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {'x'}},
                     HttpErrorKind::Setup});
    cases.push_back({"body on DELETE",
                     {HttpMethod::Delete, url_of("https://127.0.0.1:9/"), {}, {}, {'x'}},
                     HttpErrorKind::Setup});
    {
        HttpRequest request{HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {}};
        request.sensitive_headers.push_back(
            {"Authorization", core::SecretString::copy_of("Bearer a\nb")});
        cases.push_back(
            {"line break in a sensitive value", std::move(request), HttpErrorKind::Setup});
    }
    for (const auto& c : cases) {
        NullSink sink;
        const auto result = session->send(c.request, sink);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, c.expected) << c.what;
        EXPECT_FALSE(result.error().head.has_value()) << c.what;
        EXPECT_EQ(result.error().detail.find("Bearer"), std::string::npos) << c.what;
        EXPECT_EQ(sink.calls, 0) << c.what;
    }
}

TEST(HttpSession, AnAlreadyCancelledTokenSendsNothing) {
    auto session = HttpSession::create(HttpSettings{});
    ASSERT_TRUE(session.has_value());
    runtime::CancelSource source;
    source.cancel();
    const auto token = source.token();
    NullSink sink;
    const auto result =
        session->send({HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {}}, sink, &token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(sink.calls, 0);
}

}  // namespace
}  // namespace tamsel::net
