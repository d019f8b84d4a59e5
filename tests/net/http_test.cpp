/*
 * Tests the reading of Content-Length, header lookup and the HttpSession client, first without a
 * network and then over TLS against a devnet::Server. The HttpWire fixture gives each test a
 * server with a certificate for api.localhost from one suite-wide authority; its sessions trust
 * that authority through ca_file and find the server through a connect_to mapping. A test scripts
 * the server's answer, sends a request and compares up to three views of the outcome: the returned
 * head or HttpError, what the sink was given, and the requests the server recorded. Where an
 * answer stalls on purpose, the limits are set so far apart that one alone can end the request.
 */
#include "net/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "build_config.hpp"
#include "concurrency/notifier.hpp"
#include "devnet/body_source.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "support/bounded_wait.hpp"
#include "support/proxy_environment.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::net {
namespace {

// For addresses the tests write themselves: value() throws on one that does not parse, so a typing
// error ends the test instead of sending something else.
Url url_of(std::string_view text) {
    return parse_url(text).value();
}

// Records nothing; for requests refused before anything is sent.
class NullSink final : public HttpSink {
public:
    // Both callbacks say to go on, so a request that wrongly got through would not end as
    // StoppedBySink and be taken for a refusal.
    bool on_head(const HttpHead&) override {
        ++calls;
        return true;
    }
    bool on_body(std::span<const std::uint8_t>) override {
        ++calls;
        return true;
    }
    // Shared by both callbacks: zero shows that neither a head nor a body was delivered.
    int calls = 0;
};

TEST(HttpContentLength, ReadsOnlyPlainUnsignedDecimals) {
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. One more has to give nullopt;
    // wrapped round, it would read as 0 and slip under a size limit.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view value;
        // nullopt means refused, which keeps a bad value apart from a real length of 0.
        std::optional<std::uint64_t> expected;
    };
    // One leading plus, leading zeros and blanks around the digits are taken. A minus is refused
    // even before a zero, and so is whatever follows the digits, be it a comma, an exponent or
    // more digits after a blank. Bytes above 0x7F, negative where char is signed, must not pass as
    // digits.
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
    // Two names come twice in different case, so a search from the end would give
    // "application/json" or "b=2", and one that minds case would miss.
    const HttpHead head{200,
                        {{"content-type", "text/plain"},
                         {"Set-Cookie", "a=1"},
                         {"CONTENT-TYPE", "application/json"},
                         {"set-cookie", "b=2"}}};
    // Asserted because the next line dereferences the result, and first() gives null when no
    // header matches.
    ASSERT_NE(head.first("Content-Type"), nullptr);
    EXPECT_EQ(head.first("Content-Type")->value, "text/plain");
    EXPECT_EQ(head.first("SET-COOKIE")->value, "a=1");
    EXPECT_EQ(head.first("Content-Length"), nullptr);
    // The name must match in whole: this one is content-type without its last letter.
    EXPECT_EQ(head.first("Content-Typ"), nullptr);
    EXPECT_EQ(head.first(""), nullptr);
}

TEST(HttpSession, SettingsThatWouldLeaveARequestUnboundedOrInjectableAreRefused) {
    HttpSettings no_limit;
    // libcurl takes a whole-request time-out of 0 as no limit at all, so zero is refused along
    // with negative values.
    no_limit.total_timeout = std::chrono::milliseconds(0);
    HttpSettings no_connect_limit;
    no_connect_limit.connect_timeout = std::chrono::milliseconds(-1);
    HttpSettings split_agent;
    // Sent as it stands, the line break would end the User-Agent line and make X-Injected a header
    // of its own.
    split_agent.user_agent = "TamselLauncher/0.5.3\r\nX-Injected: 1";
    for (const auto* settings : {&no_limit, &no_connect_limit, &split_agent}) {
        auto session = HttpSession::create(*settings);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().kind, HttpErrorKind::Setup);
    }
    // The defaults must pass, or the refusals above could have some other cause than the one field
    // each of them changes.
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
        // Outside a template, if constexpr still compiles both branches, so a mistake in the
        // branch for the other kind of build is found in either.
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
    // http and wss addresses parse well enough, so the refusal has to come from the session's own
    // check of the scheme.
    cases.push_back({"plain http",
                     {HttpMethod::Get, url_of("http://127.0.0.1:9/"), {}, {}, {}, {}},
                     HttpErrorKind::NotHttps});
    cases.push_back({"websocket",
                     {HttpMethod::Get, url_of("wss://127.0.0.1:9/"), {}, {}, {}, {}},
                     HttpErrorKind::NotHttps});
    // Sent unchanged, this value would add a second Host line to the request.
    cases.push_back({"line break in a value",
                     {HttpMethod::Get,
                      url_of("https://127.0.0.1:9/"),
                      {{"X-Note", "a\r\nHost: evil.example"}},
                      {},
                      {},
                      {}},
                     HttpErrorKind::Setup});
    cases.push_back(
        {"blank in a name",
         {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {{"X Note", "a"}}, {}, {}, {}},
         HttpErrorKind::Setup});
    cases.push_back({"empty name",
                     {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {{"", "a"}}, {}, {}, {}},
                     HttpErrorKind::Setup});
    // A body is refused on GET and DELETE, while PUT and POST carry one in the wire tests. The
    // third field holds the headers and the fifth the body, here the single byte 'x'.
    cases.push_back({"body on GET",
                     {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {'x'}, {}},
                     HttpErrorKind::Setup});
    cases.push_back({"body on DELETE",
                     {HttpMethod::Delete, url_of("https://127.0.0.1:9/"), {}, {}, {'x'}, {}},
                     HttpErrorKind::Setup});
    {
        // The earlier case breaks the line with CR LF; here a line feed alone must be enough. The
        // header goes in through sensitive_headers, which therefore needs the same check as the
        // plain ones.
        HttpRequest request{HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {}, {}};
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
        // No answer was received, so there is no head to hand back with the error.
        EXPECT_FALSE(result.error().head.has_value()) << c.what;
        // The error text must not quote the secret value. This matters in the sensitive case; the
        // others contain no such word.
        EXPECT_EQ(result.error().detail.find("Bearer"), std::string::npos) << c.what;
        EXPECT_EQ(sink.calls, 0) << c.what;
    }
}

TEST(HttpSession, AnAlreadyCancelledTokenSendsNothing) {
    auto session = HttpSession::create(HttpSettings{});
    ASSERT_TRUE(session.has_value());
    concurrency::CancelSource source;
    source.cancel();
    const auto token = source.token();
    NullSink sink;
    const auto result = session->send(
        {HttpMethod::Get, url_of("https://127.0.0.1:9/"), {}, {}, {}, {}}, sink, &token);
    ASSERT_FALSE(result.has_value());
    // Cancelled rather than Connect: the token has to be looked at before a connection is tried.
    EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(sink.calls, 0);
}

// ---- On the wire, against the stand-in network's server ----

std::string text_of(std::span<const std::uint8_t> bytes) {
    // Built from pointer and size, so zero bytes within a body are kept and not taken for its end.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Keeps what arrives and can refuse the head; counts calls so a test sees what was delivered.
class RecordingSink final : public HttpSink {
public:
    // The head is stored before it is accepted or refused, so a test can inspect a refused one as
    // well.
    bool on_head(const HttpHead& head) override {
        heads.push_back(head);
        return accept_head;
    }
    bool on_body(std::span<const std::uint8_t> chunk) override {
        // A delivery without bytes fails the running test but does not stop the transfer, since
        // EXPECT only records the failure.
        EXPECT_FALSE(chunk.empty());
        body += text_of(chunk);
        ++chunks;
        // A promise can be set once; a second set_value() throws std::future_error. The count was
        // raised just above, so this is true for the first chunk alone.
        if (chunks == 1) first_body_promise.set_value();
        return true;
    }

    // Becomes ready once the first body byte has arrived.
    std::future<void> arrival() { return first_body_promise.get_future(); }

    // Set to false, it makes send() end with StoppedBySink as soon as the head is there.
    bool accept_head = true;
    std::vector<HttpHead> heads;
    std::string body;
    // How a body is cut into chunks is not fixed, so the tests compare body as a whole and ask of
    // this count just whether it is zero.
    int chunks = 0;

private:
    std::promise<void> first_body_promise;
};

// Made at the first call and kept until the process ends, so the leaves from leaf_for() and the
// ca.pem of each test go back to the same authority. If create() fails, the throw leaves the
// static uninitialised and the next call tries again.
const devnet::TlsAuthority& suite_authority() {
    static const devnet::TlsAuthority authority = [] {
        auto made = devnet::TlsAuthority::create();
        if (!made) throw std::runtime_error(made.error().message);
        return std::move(*made);
    }();
    return authority;
}

// Turns a failed start into an exception, which GoogleTest reports as a failure of the test or
// SetUp() it came from, so callers need no check of their own.
std::unique_ptr<devnet::Server> start_server(devnet::TlsIdentity identity) {
    auto started = devnet::Server::start({.identity = std::move(identity)});
    if (!started) throw std::runtime_error(started.error().message);
    return std::move(*started);
}

// The leaf is accepted by clients that trust suite_authority(), and for the given names alone. A
// certificate meant to be refused for its issuer has to be made another way, as self_signed_leaf()
// does.
devnet::TlsIdentity leaf_for(std::vector<std::string> names) {
    auto leaf = suite_authority().issue_leaf(names);
    if (!leaf) throw std::runtime_error(leaf.error().message);
    return std::move(*leaf);
}

// A loopback port nothing listens on: bound once to learn a free number, then closed.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname()
    // then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no loopback port");
    }
    ::close(fd);
    // sin_port is in network byte order. On a little-endian machine port 8080 (0x1F90) would read
    // as 36895 (0x901F) without ntohs().
    return ntohs(address.sin_port);
}

// A TCP listener that never accepts: the kernel completes the handshake, the TLS one never starts.
class SilentListener {
public:
    // Takes a port as closed_port() does but keeps the socket listening. Connections wait in the
    // backlog of 4 and are never taken out, which is room enough for the two cases that use it. A
    // client sees its TCP connection succeed and then waits for a TLS answer, where a closed port
    // would refuse it at once.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    // A copy would close the same descriptor twice, and by the second time its number may belong
    // to another socket.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Certificate, mapping, route and request address must agree on this name. get() and several tests
// write it out in their addresses, so a change here has to be made there too.
constexpr const char* api_host = "api.localhost";

class HttpWire : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // libcurl takes proxies from the environment, and one set there could draw the requests
        // away from the local server.
        tamsel::testing::clear_proxy_environment();
        // A server that closes early must not end the suite (the launcher ignores it at start).
        std::signal(SIGPIPE, SIG_IGN);
    }

    void SetUp() override {
        // Elsewhere HttpSession::create refuses the CA file and the mapping that settings() fills
        // in. GTEST_SKIP returns from here with server_ still null; GoogleTest then leaves out the
        // test body, so server() is not reached.
        if constexpr (!build::is_devnet) GTEST_SKIP() << "trust and host overrides are devnet-only";
        // The settings name the authority by file path, so its certificate is written to a
        // directory that lives as long as the fixture.
        ca_file_ = dir_.write("ca.pem", suite_authority().certificate_pem()).string();
        // A new server for each test, so that routes, injected answers and recorded requests start
        // out empty.
        server_ = start_server(leaf_for({api_host}));
    }

    devnet::Server& server() { return *server_; }

    // An empty mapping means the fixture's own server. Another one sends api.localhost to a
    // different port while the request address stays the same, which is how the failure cases
    // reach a wrong certificate or a silent listener.
    HttpSettings settings(std::string mapping = {}) const {
        HttpSettings settings;
        settings.user_agent = "TamselLauncher/0.5.3 (https://localhost)";
        settings.ca_file = ca_file_;
        settings.connect_to = {mapping.empty() ? server_->connect_to(api_host) : mapping};
        return settings;
    }

    // value() throws when the settings are refused, so a test that expects a refusal calls
    // HttpSession::create itself.
    HttpSession session(HttpSettings with) const {
        return HttpSession::create(std::move(with)).value();
    }
    HttpSession session() const { return session(settings()); }

    // The path follows the host directly and so has to begin with a slash; a query or fragment may
    // come with it.
    static HttpRequest get(std::string_view path) {
        return {HttpMethod::Get,
                url_of(std::string("https://api.localhost") + std::string(path)),
                {},
                {},
                {},
                {}};
    }

    // The path is given without a query: a request for "/echo?q=a%20b" is answered by the route
    // for "/echo".
    static devnet::RouteKey key(std::string path, std::string method = "GET") {
        return {std::move(method), api_host, std::move(path)};
    }

private:
    testing::TempDir dir_;
    std::string ca_file_;
    std::unique_ptr<devnet::Server> server_;
};

TEST_F(HttpWire, RequestsArriveAsSentWithTheFixedTransportHeaders) {
    // devnet::any lets one route answer all four methods. The answer repeats method and body for
    // the client's side of the check; the recorded requests give the server's side.
    server().route(key("/echo", std::string(devnet::any)), [](const devnet::Request& request) {
        return devnet::Response::text(200, request.method + " " + request.body);
    });
    auto client = session();

    HttpRequest get_request = get("/echo?q=a%20b#section");
    // A repeated name and an empty value are easily lost on the way. libcurl, for one, takes a
    // line "Name:" with nothing after it as an order to leave that header out, so an empty value
    // has to be passed to it in another form.
    get_request.headers = {{"X-Trace", "one"}, {"X-Trace", "two"}, {"X-Empty", ""}};
    HttpRequest put_request{HttpMethod::Put,
                            url_of("https://api.localhost/echo"),
                            {{"Content-Type", "application/json"}},
                            {},
                            {'{', '}'},
                            {}};
    put_request.sensitive_headers.push_back(
        {"Authorization", core::SecretString::copy_of("Bearer s3cret")});
    HttpRequest post_request{HttpMethod::Post,
                             url_of("https://api.localhost/echo"),
                             {},
                             {},
                             std::vector<std::uint8_t>(3000, 'p'),
                             {}};
    HttpRequest delete_request{
        HttpMethod::Delete, url_of("https://api.localhost/echo"), {}, {}, {}, {}};

    struct Case {
        const HttpRequest* request;
        std::string answer;
    };
    const Case cases[] = {{&get_request, "GET "},
                          {&put_request, "PUT {}"},
                          {&post_request, "POST " + std::string(3000, 'p')},
                          {&delete_request, "DELETE "}};
    for (const auto& c : cases) {
        RecordingSink sink;
        const auto head = client.send(*c.request, sink);
        ASSERT_TRUE(head.has_value()) << c.answer << ": " << head.error().detail;
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(sink.heads.size(), 1u);
        EXPECT_EQ(sink.body, c.answer);
    }

    const auto seen = server().requests();
    // Asserted because the checks below index up to seen[3].
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& request : seen) {
        SCOPED_TRACE(request.method);
        ASSERT_NE(request.header("User-Agent"), nullptr);
        EXPECT_EQ(request.header("User-Agent")->value, "TamselLauncher/0.5.3 (https://localhost)");
        ASSERT_NE(request.header("Accept"), nullptr);
        EXPECT_EQ(request.header("Accept")->value, "*/*");
        // Without this header no server is invited to compress, so the bytes that arrive are the
        // ones a declared length counts.
        EXPECT_EQ(request.header("Accept-Encoding"), nullptr);
        // libcurl can add Expect: 100-continue to an upload and wait for the server's consent
        // before it sends the body; it must stay out, for the 3000-byte POST as well.
        EXPECT_EQ(request.header("Expect"), nullptr);
        EXPECT_EQ(request.host, api_host);
        // One kept-alive HTTP/1.1 connection serves every request of the session.
        EXPECT_EQ(request.connection, seen[0].connection);
    }
    // The count starts at 1, so the fourth request bears 4 and no extra request came in between.
    EXPECT_EQ(seen[3].sequence, 4u);

    // The fragment stays home; the query goes as our serialiser wrote it.
    EXPECT_EQ(seen[0].target, "/echo?q=a%20b");
    std::vector<std::string> traces;
    for (const auto& header : seen[0].headers) {
        if (header.name == "X-Trace") traces.push_back(header.value);
    }
    EXPECT_EQ(traces, (std::vector<std::string>{"one", "two"}));
    ASSERT_NE(seen[0].header("X-Empty"), nullptr);
    EXPECT_EQ(seen[0].header("X-Empty")->value, "");

    // On the wire the secret goes out in full; it is the error texts that must not show it.
    EXPECT_EQ(seen[1].header("Authorization")->value, "Bearer s3cret");
    EXPECT_EQ(seen[1].header("Content-Type")->value, "application/json");
    EXPECT_EQ(seen[1].header("Content-Length")->value, "2");
    // A body without a declared type is not passed off as a form.
    EXPECT_EQ(seen[2].header("Content-Type"), nullptr);
    EXPECT_EQ(seen[2].header("Content-Length")->value, "3000");
    EXPECT_EQ(seen[2].body, std::string(3000, 'p'));
}

TEST_F(HttpWire, ARedirectIsHandedBackUnfollowed) {
    server().route(key("/moved"),
                   [](const devnet::Request&) { return devnet::Response::redirect("/elsewhere"); });
    // The target exists and answers, so a client that followed the redirect would show it three
    // times over: by status 200, by the body "followed" and by a second request.
    server().route(key("/elsewhere"),
                   [](const devnet::Request&) { return devnet::Response::text(200, "followed"); });
    auto client = session();
    RecordingSink sink;
    const auto head = client.send(get("/moved"), sink);
    ASSERT_TRUE(head.has_value()) << head.error().detail;
    EXPECT_EQ(head->status, 302);
    ASSERT_NE(head->first("location"), nullptr);
    EXPECT_EQ(head->first("location")->value, "/elsewhere");
    EXPECT_EQ(sink.body, "");
    EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(HttpWire, OnlyTheFinalHeadReachesTheSink) {
    // A 103 head comes before the real one, and its Link header must not show up in what the sink
    // gets. The final head also checks the clean-up of values: the blanks and tabs around "padded"
    // go, and the value folded over two lines becomes "first second" with a single blank.
    server().route(key("/hints"), [](const devnet::Request&) {
        return devnet::Script::exact(
            "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final:  \t padded\t \r\n"
            "X-Folded: first\r\n  second\r\n\r\n",
            "ok");
    });
    auto client = session();
    RecordingSink sink;
    const auto head = client.send(get("/hints"), sink);
    ASSERT_TRUE(head.has_value()) << head.error().detail;
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, 200);
    EXPECT_EQ(sink.heads[0].first("Link"), nullptr);
    ASSERT_NE(sink.heads[0].first("X-Final"), nullptr);
    EXPECT_EQ(sink.heads[0].first("X-Final")->value, "padded");
    EXPECT_EQ(sink.heads[0].first("X-Folded")->value, "first second");
    EXPECT_EQ(sink.body, "ok");
}

TEST_F(HttpWire, ARefusedHeadStopsBeforeAnyBodyByte) {
    // The body then stalls: only a stop at the head can end this request quickly.
    server().route(key("/refused"), [](const devnet::Request&) {
        // The body is 4096 blanks and "{}", 4098 bytes, of which 4096 are sent before the stall.
        // Body bytes thus follow close behind the head, and a chunk count of 0 shows they were
        // kept from the sink.
        return devnet::Script::stall_after(
            devnet::Response::json(404, std::string(4096, ' ') + "{}"), 4096);
    });
    auto client = session();
    RecordingSink sink;
    sink.accept_head = false;
    const auto head = client.send(get("/refused"), sink);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, HttpErrorKind::StoppedBySink);
    // The error carries the head although the sink refused it, so a caller can still read the
    // status.
    ASSERT_TRUE(head.error().head.has_value());
    EXPECT_EQ(head.error().head->status, 404);
    EXPECT_EQ(sink.chunks, 0);
}

TEST_F(HttpWire, BoundedFetchRefusesBodiesPastTheLimitBeforeKeepingThem) {
    // Four pieces of 16,384 bytes fill the limit of 65,536 to the byte; the added "x" is byte
    // 65,537.
    constexpr std::size_t limit = 65'536;
    const std::string piece(16'384, 'b');
    const std::vector<std::string> exact_chunks(4, piece);
    std::vector<std::string> over_chunks = exact_chunks;
    over_chunks.push_back("x");

    struct Case {
        const char* what;
        devnet::Answer answer;
        // DeclaredTooLarge is told from the Content-Length alone, TooLarge from the bytes that
        // arrive. Both come back as StoppedBySink, so the out-parameter of fetch_bounded() is what
        // tells them apart.
        FetchLimitError expected;
        std::size_t body_size;  // kept on success
    };
    std::vector<Case> cases;
    // Each refused answer stalls after the byte that must stop it, so the refusal alone ends it.
    cases.push_back(
        {"declared one past the limit",
         devnet::Script::stall_after(devnet::Response::bytes(std::string(limit + 1, 'd')), 0),
         FetchLimitError::DeclaredTooLarge, 0});
    // parse_content_length() reads "+65537" as 65,537, one past the limit. Treated as undeclared
    // instead, the answer would keep the client waiting for a body that the script never sends.
    cases.push_back(
        {"declared with a plus sign",
         devnet::Script::exact("HTTP/1.1 200 OK\r\nContent-Length: +65537\r\n\r\n").stall(),
         FetchLimitError::DeclaredTooLarge, 0});
    cases.push_back({"declared exactly the limit", devnet::Response::bytes(std::string(limit, 'e')),
                     FetchLimitError::None, limit});
    cases.push_back({"chunked exactly the limit", devnet::Script::chunked(200, {}, exact_chunks),
                     FetchLimitError::None, limit});
    {
        // A chunked answer declares no length, so the limit can be noticed only while the body
        // arrives. There is no closing chunk either: the script stalls right after the byte too
        // many.
        devnet::Script crossing;
        crossing.head(200, {{"Transfer-Encoding", "chunked"}});
        for (const auto& chunk : over_chunks) crossing.chunk(chunk);
        crossing.stall();
        cases.push_back(
            {"chunked, one byte over", std::move(crossing), FetchLimitError::TooLarge, 0});
    }
    // With neither a length nor chunks the body ends where the connection closes, and counting the
    // arriving bytes is again the one guard.
    cases.push_back({"undeclared until the close, one byte over",
                     devnet::Script::exact("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                           std::string(limit + 1, 'c')),
                     FetchLimitError::TooLarge, 0});

    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is moved out of the table, which is why the loop takes its cases by non-const
        // reference.
        server().inject(key("/bounded"), std::move(c.answer));
        auto client = session();
        FetchLimitError refusal = FetchLimitError::None;
        const auto response = fetch_bounded(client, get("/bounded"), limit, nullptr, &refusal);
        EXPECT_EQ(refusal, c.expected);
        if (c.expected == FetchLimitError::None) {
            ASSERT_TRUE(response.has_value()) << response.error().detail;
            EXPECT_EQ(response->body.size(), c.body_size);
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind, HttpErrorKind::StoppedBySink);
            EXPECT_EQ(response.error().head->status, 200);
        }
    }
}

TEST_F(HttpWire, CancellationWakesATransferStalledMidBody) {
    server().route(key("/stalled"), [](const devnet::Request&) {
        return devnet::Script::stall_after(devnet::Response::bytes(std::string(1000, 's')), 10);
    });
    // No time-out of its own could end this within the hang guard: only the wake-up can.
    HttpSettings patient = settings();
    patient.connect_timeout = std::chrono::minutes(5);
    patient.total_timeout = std::chrono::minutes(5);
    auto client = session(patient);
    // A warm connection: the stalled request then starts no connect-phase timers of curl's, which
    // could end the wait by themselves and hide a missing wake-up.
    server().route(key("/warm"),
                   [](const devnet::Request&) { return devnet::Response::text(200, "warm"); });
    RecordingSink warm;
    ASSERT_TRUE(client.send(get("/warm"), warm).has_value());

    concurrency::CancelSource source;
    const auto token = source.token();
    RecordingSink sink;
    // Fetched before the thread starts, so the canceller has its future however soon the first
    // chunk comes.
    auto arrived = sink.arrival();
    std::thread canceller([&] {
        testing::await(arrived, "the first body bytes");
        // Give the transfer time to settle into its wait for more; a cancel that came earlier
        // would be seen at the flag check and prove nothing about the wake-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.cancel();
    });
    // std::expected must hold something until the lambda assigns to it. Starting as an error, a
    // result that was never written cannot pass for a success.
    std::expected<HttpHead, HttpError> result = std::unexpected(HttpError{});
    testing::run_bounded([&] { result = client.send(get("/stalled"), sink, &token); },
                         "a cancelled transfer");
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    canceller.join();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
    ASSERT_TRUE(result.error().head.has_value());
    EXPECT_EQ(result.error().head->status, 200);
    // What came before the cancel stays delivered: 10 of the 1000 bytes, no more and no fewer.
    EXPECT_EQ(sink.body, std::string(10, 's'));
}

// A request's own deadline abandons it within the session's far longer time-outs, stalled
// before the head or in the middle of the body; a deadline already past sends nothing.
TEST_F(HttpWire, ARequestDeadlineAbandonsItWhereverItStalls) {
    server().route(key("/no-head"),
                   [](const devnet::Request&) { return devnet::Script::stall_before_head(); });
    server().route(key("/mid-body"), [](const devnet::Request&) {
        return devnet::Script::stall_after(devnet::Response::bytes(std::string(1000, 'm')), 10);
    });
    HttpSettings patient = settings();
    patient.connect_timeout = std::chrono::minutes(5);
    patient.total_timeout = std::chrono::minutes(5);
    auto client = session(patient);
    for (const char* path : {"/no-head", "/mid-body"}) {
        SCOPED_TRACE(path);
        // The stall is the server's, so no machine is too slow for this: only the deadline can
        // end the request before the hang guard.
        HttpRequest request = get(path);
        // The deadline is a point in time, not a span, so it is set just before sending and anew
        // for each request. A time worked out once above the loop would already be past for the
        // second path.
        request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        RecordingSink sink;
        std::expected<HttpHead, HttpError> result = std::unexpected(HttpError{});
        testing::run_bounded([&] { result = client.send(request, sink); },
                             "a request past its deadline");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::DeadlinePassed);
    }
    // The two requests above are already in the server's record, so the count is taken first and
    // must be the same after the expired one.
    const auto before = server().request_count();
    HttpRequest past = get("/no-head");
    past.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    RecordingSink sink;
    const auto result = client.send(past, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::DeadlinePassed);
    EXPECT_EQ(server().request_count(), before);
}

TEST_F(HttpWire, FailuresAreToldApartByKind) {
    // Each of these two certificates is wrong in one respect: this one comes from the trusted
    // authority but names another host, the next names the right host but was signed by itself. So
    // each Tls result has a single cause.
    auto other_name = start_server(leaf_for({"other.localhost"}));
    auto self_signed = start_server(
        devnet::TlsAuthority::self_signed_leaf(std::vector<std::string>{api_host}).value());
    SilentListener silent;
    const std::string mapped = std::string(api_host) + ":443:127.0.0.1:";

    server().route(key("/stall-head"),
                   [](const devnet::Request&) { return devnet::Script::stall_before_head(); });
    server().route(key("/stall-body"), [](const devnet::Request&) {
        return devnet::Script::stall_after(devnet::Response::bytes(std::string(100, 'z')), 5);
    });
    // The connection goes down after 5 of the 100 bytes instead of falling silent, so the end is
    // seen at once and counts as Transport, not Timeout.
    server().route(key("/drop-body"), [](const devnet::Request&) {
        return devnet::Script::drop_after(devnet::Response::bytes(std::string(100, 'z')), 5);
    });
    server().route(key("/dropped"),
                   [](const devnet::Request&) { return devnet::Script::dropped(); });

    // Each time-out below ends a stall of the script's, the other limit being far beyond it, so a
    // slow machine changes how long a case takes, never its kind: a limit that ends a stall before
    // the head ends a slow handshake the same way. Only the body stalled at the limit needs the
    // head first, so its limit is one that no handshake and head come near.
    HttpSettings short_total = settings();
    short_total.connect_timeout = std::chrono::seconds(60);
    short_total.total_timeout = std::chrono::seconds(3);
    HttpSettings body_total = settings();
    body_total.connect_timeout = std::chrono::seconds(60);
    body_total.total_timeout = testing::limit_after_real_steps;
    HttpSettings short_total_silent = settings(mapped + std::to_string(silent.port()));
    short_total_silent.connect_timeout = std::chrono::seconds(60);
    short_total_silent.total_timeout = std::chrono::seconds(3);
    // The same silent listener as above with the near and the far limit changed over. Here the 200
    // ms for connecting run out first, which gives Connect; above it is the 3 s for the whole
    // request, which gives Timeout. The connect limit thus covers the TLS handshake, not just TCP.
    HttpSettings short_connect = settings(mapped + std::to_string(silent.port()));
    short_connect.connect_timeout = std::chrono::milliseconds(200);
    short_connect.total_timeout = std::chrono::seconds(60);

    struct Case {
        // Read by the last check as well as shown: a text with "time-out" in it expects timed_out
        // to be set, so a new case must be worded accordingly.
        const char* what;
        HttpSettings settings;
        const char* path;
        HttpErrorKind expected;
        // Whether the error should carry a head, which is so where the failure comes during the
        // body.
        bool with_head;
    };
    const Case cases[] = {
        {"closed port", settings(mapped + std::to_string(closed_port())), "/",
         HttpErrorKind::Connect, false},
        {"no TLS handshake within the connect time-out", short_connect, "/", HttpErrorKind::Connect,
         false},
        {"certificate for another name", settings(other_name->connect_to(api_host)), "/",
         HttpErrorKind::Tls, false},
        {"certificate of no known authority", settings(self_signed->connect_to(api_host)), "/",
         HttpErrorKind::Tls, false},
        {"no TLS handshake within the whole time-out", short_total_silent, "/",
         HttpErrorKind::Timeout, false},
        {"no head within the whole time-out", short_total, "/stall-head", HttpErrorKind::Timeout,
         false},
        {"body unfinished at the whole time-out", body_total, "/stall-body", HttpErrorKind::Timeout,
         true},
        {"connection dropped mid-body", settings(), "/drop-body", HttpErrorKind::Transport, true},
        {"connection dropped before the head", settings(), "/dropped", HttpErrorKind::Transport,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = session(c.settings);
        HttpRequest request = get(c.path);
        // Each request carries a secret, so the text of each kind of failure is searched for it.
        request.sensitive_headers.push_back(
            {"Authorization", core::SecretString::copy_of("Bearer s3cret")});
        RecordingSink sink;
        const auto result = client.send(request, sink);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.expected) << result.error().detail;
        EXPECT_EQ(result.error().head.has_value(), c.with_head);
        EXPECT_EQ(result.error().detail.find("s3cret"), std::string::npos);
        // Either time-out is told as one, the connect time-out too though its kind is Connect.
        EXPECT_EQ(result.error().timed_out,
                  std::string_view(c.what).find("time-out") != std::string_view::npos);
    }
}

// The stall limit ends an answer of which nothing arrives, before its head or mid-body, however
// long the whole-request limit still runs; an answer that keeps arriving, however slowly, goes on
// past it. (The stalls are the server's; the limit stays far above the head's own latency.)
TEST_F(HttpWire, TheStallLimitEndsASilentAnswerAndSparesASlowOne) {
    constexpr std::size_t size = 3000;
    server().route(key("/stall-head"),
                   [](const devnet::Request&) { return devnet::Script::stall_before_head(); });
    server().route(key("/stall-body"), [](const devnet::Request&) {
        return devnet::Script::stall_after(devnet::Response::bytes(std::string(size, 'z')), 5);
    });
    server().route(key("/trickle"), [](const devnet::Request&) {
        // 3000 bytes in pieces of 100 with a pause of 100 ms keep each gap at about a twentieth of
        // the stall limit, which leaves room for a slow machine.
        devnet::Script script;
        script.head(200, {{"Content-Length", std::to_string(size)}})
            .trickle(devnet::bytes_body(std::string(size, 't')), 100,
                     std::chrono::milliseconds(100));
        return script;
    });
    HttpSettings stalling = settings();
    stalling.connect_timeout = std::chrono::minutes(5);
    stalling.total_timeout = std::chrono::minutes(5);
    // The one limit within reach. The trickled answer takes about three seconds, so a limit
    // counted from the start of the request, and not from the last arrival, would cut it off after
    // two.
    stalling.stall_timeout = std::chrono::seconds(2);
    auto client = session(stalling);
    for (const auto& [path, with_head] : {std::pair{"/stall-head", false}, {"/stall-body", true}}) {
        SCOPED_TRACE(path);
        RecordingSink sink;
        std::expected<HttpHead, HttpError> result = std::unexpected(HttpError{});
        testing::run_bounded([&] { result = client.send(get(path), sink); }, "a stalled answer");
        ASSERT_FALSE(result.has_value());
        // A stall has no kind of its own: it is told as Timeout, like the limit on the whole
        // request, and sets timed_out too.
        EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << result.error().detail;
        EXPECT_TRUE(result.error().timed_out);
        EXPECT_EQ(result.error().head.has_value(), with_head);
    }
    // 30 pieces a tenth of a second apart: three seconds in all, never two without a byte.
    RecordingSink sink;
    const auto slow = client.send(get("/trickle"), sink);
    ASSERT_TRUE(slow.has_value()) << slow.error().detail;
    EXPECT_EQ(sink.body, std::string(size, 't'));

    HttpSettings negative = settings();
    // A negative stall limit is refused when the session is made, before there is a request.
    negative.stall_timeout = std::chrono::milliseconds(-1);
    EXPECT_EQ(HttpSession::create(negative).error().kind, HttpErrorKind::Setup);
}

// A session's whole-request time-out can be changed for the requests that follow (a large
// download gets longer); a limit that is not positive is refused and the old one kept.
TEST_F(HttpWire, TheWholeRequestTimeOutCanBeChangedBetweenRequests) {
    server().route(key("/stall-body"), [](const devnet::Request&) {
        return devnet::Script::stall_after(devnet::Response::bytes(std::string(100, 'z')), 5);
    });
    HttpSettings patient = settings();
    patient.connect_timeout = std::chrono::minutes(5);
    patient.total_timeout = std::chrono::minutes(5);
    auto client = session(patient);
    for (auto refused : {std::chrono::milliseconds(0), std::chrono::milliseconds(-1)}) {
        const auto changed = client.set_total_timeout(refused);
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error().kind, HttpErrorKind::Setup);
    }
    // Neither refused call may leave a trace, so the session must still report the five minutes it
    // was made with.
    EXPECT_EQ(client.settings().total_timeout, std::chrono::minutes(5));

    // Far above any handshake, so only the stalled body can run into it.
    ASSERT_TRUE(client.set_total_timeout(std::chrono::seconds(3)).has_value());
    EXPECT_EQ(client.settings().total_timeout, std::chrono::seconds(3));
    RecordingSink sink;
    std::expected<HttpHead, HttpError> result = std::unexpected(HttpError{});
    // Under the old five minutes this request would run into the hang guard, so its end shows that
    // the new limit reached the transfer and not just what settings() reports.
    testing::run_bounded([&] { result = client.send(get("/stall-body"), sink); },
                         "a stalled body under the changed time-out");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
    EXPECT_TRUE(result.error().timed_out);
}

TEST_F(HttpWire, ASinkExceptionComesBackToTheCaller) {
    server().route(key("/any"),
                   [](const devnet::Request&) { return devnet::Response::text(200, "body"); });
    // The head is accepted so that the exception comes out of on_body, in the middle of a
    // transfer. That the overrides are private does not matter, as send() calls them through
    // HttpSink.
    class ThrowingSink final : public HttpSink {
        bool on_head(const HttpHead&) override { return true; }
        bool on_body(std::span<const std::uint8_t>) override { throw std::length_error("full"); }
    } sink;
    auto client = session();
    // An exception must not unwind through libcurl, which is C code, so it has to be held until
    // the transfer is over and thrown again from send(). Naming the type here checks that it comes
    // back as what the sink threw.
    EXPECT_THROW((void)client.send(get("/any"), sink), std::length_error);
    // The session is still usable afterwards.
    RecordingSink next;
    ASSERT_TRUE(client.send(get("/any"), next).has_value());
    // Getting exactly "body" shows that nothing of the broken-off answer was left over for this
    // one.
    EXPECT_EQ(next.body, "body");
}

}  // namespace
}  // namespace tamsel::net
