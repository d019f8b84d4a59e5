/*
 * Checks how a base address is accepted or refused, how a client resolves endpoint paths, and what
 * its requests look like when they reach a server. The first tests work on addresses and settings
 * alone. The tests under TAMSEL_STAND_IN_TRANSPORT start an in-process TLS server for the API host
 * names, add routes to it, build a client for the real address and compare what the server
 * recorded with what was sent. The connect-to mappings in net are shared state, so a test that
 * sets them directly clears them again before it ends.
 */
#include "api/api_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/read_json.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/ascii.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"

namespace tamsel::api {
namespace {

const std::string apex(build::apex_domain);
// Has to stay below apex: objects at namespace scope in one file are initialised in the order of
// their definitions, and this one reads the other.
const std::string staging_host = "staging." + apex;

std::string expected_user_agent() {
    return "TamselLauncher/" + std::string(build::launcher_version) + " (https://" + apex + ")";
}

// Each row goes through both check_base_address and build_api_client, which must agree on the
// verdict, so that no address can pass one and fail the other.
TEST(ApiBaseAddress, PolicyTable) {
    // An accepted address gives its serialised form and mode; a refused one its kind.
    struct Case {
        std::string text;
        std::variant<std::pair<std::string, ApiMode>, ApiErrorKind> expected;
    };
    const auto ok = [](std::string href, ApiMode mode) {
        return std::pair<std::string, ApiMode>{std::move(href), mode};
    };
    // The form to which the accepted apex rows reduce: surrounding white space is trimmed, Unicode
    // spaces included, a missing path becomes "/" and the default port 443 is dropped.
    const std::string root = "https://" + apex + "/";
    // Blank text counts as not configured, not as refused. The mode follows the host: "staging"
    // and "eu-staging2.api" in front of the apex give Staging, while the bare apex and "api" give
    // Production. "/?" and "/#" are refused although the query and fragment are empty, so testing
    // those parts for emptiness would not be enough. The rows that put text straight before the
    // apex without a dot show that a plain suffix match on the host would accept too much.
    const Case cases[] = {
        {"", ApiErrorKind::NotConfigured},
        {" \t\r\n\v\f ", ApiErrorKind::NotConfigured},
        {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", ApiErrorKind::NotConfigured},  // NBSP, U+3000, U+2028
        {root, ok(root, ApiMode::Production)},
        {" \t" + root + "\n\xE2\x80\x83", ok(root, ApiMode::Production)},
        {"https://" + apex, ok(root, ApiMode::Production)},
        {"https://" + apex + ":443/", ok(root, ApiMode::Production)},
        {"HTTPS://API." + apex + "/", ok("https://api." + apex + "/", ApiMode::Production)},
        {"https://" + staging_host + "/", ok("https://" + staging_host + "/", ApiMode::Staging)},
        {"https://eu-staging2.api." + apex + "/",
         ok("https://eu-staging2.api." + apex + "/", ApiMode::Staging)},
        {"http://" + apex + "/", ApiErrorKind::PolicyRejected},
        {"wss://" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://" + apex + ":8443/", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "/api/", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "//", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "/?x=1", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "/?", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "/#top", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "/#", ApiErrorKind::PolicyRejected},
        {"https://user@" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://user:secret@" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://:secret@" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://evil-" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://evil" + apex + "/", ApiErrorKind::PolicyRejected},
        {"https://" + apex + ".evil.example/", ApiErrorKind::PolicyRejected},
        {"https://" + apex + "./", ApiErrorKind::PolicyRejected},
        {"https://staging.evil.example/", ApiErrorKind::PolicyRejected},
        {"https://127.0.0.1/", ApiErrorKind::PolicyRejected},
        {"https://[::1]/", ApiErrorKind::PolicyRejected},
        {apex, ApiErrorKind::PolicyRejected},
        {"https://", ApiErrorKind::PolicyRejected},
        {"https://" + apex + ":99999/", ApiErrorKind::PolicyRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("base address \"" + c.text + "\"");
        const auto checked = check_base_address(c.text);
        const auto client = build_api_client(c.text);
        // get_if returns null when the row holds the accepted pair, which sends the row to the
        // else branch.
        if (const auto* kind = std::get_if<ApiErrorKind>(&c.expected)) {
            // The streamed href() is evaluated only when the assertion fails, which is exactly
            // when checked holds a value. ASSERT also leaves the test here, so error() below is
            // never read from a result that has none.
            ASSERT_FALSE(checked.has_value()) << checked->href();
            EXPECT_EQ(checked.error(), *kind) << to_string(checked.error());
            ASSERT_FALSE(client.has_value());
            EXPECT_EQ(client.error(), *kind);
        } else {
            const auto& [href, mode] = std::get<std::pair<std::string, ApiMode>>(c.expected);
            ASSERT_TRUE(checked.has_value()) << to_string(checked.error());
            EXPECT_EQ(checked->href(), href);
            // Needed before the arrows below: dereferencing an expected that holds an error is
            // undefined.
            ASSERT_TRUE(client.has_value()) << to_string(client.error());
            EXPECT_EQ(client->base_url().href(), href);
            EXPECT_EQ(client->mode(), mode);
        }
    }
}

// Calling build_api_client without an argument must lead to the same address that
// built_in_base_address reports.
TEST(ApiBaseAddress, TheBuiltInAddressIsTheApexInProductionMode) {
    EXPECT_EQ(built_in_base_address(), "https://" + apex + "/");
    const auto client = build_api_client();
    ASSERT_TRUE(client.has_value()) << to_string(client.error());
    EXPECT_EQ(client->base_url().href(), "https://" + apex + "/");
    EXPECT_EQ(client->mode(), ApiMode::Production);
}

// Paths are resolved as URL references against the base address, and the result must keep the
// base's scheme, host and port.
TEST(ApiClient, EndpointsStayOnTheApiOrigin) {
    const auto client = build_api_client().value();
    const std::string root = "https://" + apex + "/";
    struct Case {
        std::string path;
        std::optional<std::string> href;  // nullopt: PolicyRejected
    };
    // "api/v1/songs/../home" loses its dot segment and becomes "api/v1/home", and the space in the
    // search is encoded as %20. A leading "//" starts a host name in a URL reference, so that row
    // would leave the API although it has no scheme. The last row never closes its IPv6 bracket
    // and reports the same kind as an address outside the origin.
    const Case cases[] = {
        {"api/v1/auth/login", root + "api/v1/auth/login"},
        {"api/v1/skins/" + std::string(64, 'a'), root + "api/v1/skins/" + std::string(64, 'a')},
        {"api/v1/songs?search=a b", root + "api/v1/songs?search=a%20b"},
        {"api/v1/songs/../home", root + "api/v1/home"},
        {"/api/v1/home", root + "api/v1/home"},
        {"//evil.example/api/v1/home", std::nullopt},
        {"https://evil.example/api/v1/home", std::nullopt},
        {"http://" + apex + "/api/v1/home", std::nullopt},
        {"https://" + apex + ":8443/api/v1/home", std::nullopt},
        {"https://user:pw@" + apex + "/api/v1/home", std::nullopt},
        {"https://[::1/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = client.endpoint(c.path);
        if (c.href) {
            ASSERT_TRUE(url.has_value()) << c.path;
            EXPECT_EQ(url->href(), *c.href);
        } else {
            ASSERT_FALSE(url.has_value()) << c.path << " -> " << url->href();
            EXPECT_EQ(url.error(), ApiErrorKind::PolicyRejected);
        }
    }
}

// The timeouts and user agent hold in every build; the CA file and the connect-to list depend on
// the transport compiled in.
TEST(ApiClient, HttpSettingsAreTheApisWithThisBuildsTransport) {
    const auto settings = api_http_settings();
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(3));
    EXPECT_EQ(settings.total_timeout, std::chrono::seconds(60));
    EXPECT_EQ(settings.user_agent, expected_user_agent());
#if TAMSEL_STAND_IN_TRANSPORT
    // Without this check, the comparison below would also pass if both sides were empty.
    EXPECT_FALSE(net::stand_in_ca_file().empty());
    EXPECT_EQ(settings.ca_file, net::stand_in_ca_file());
    // Each entry reads host:port:address:port, the first pair being what the URL names and the
    // second where the connection goes. Nothing connects in this test, so ports 1 and 2 only have
    // to be distinct.
    net::set_stand_in_connect_to({apex + ":443:127.0.0.1:1", staging_host + ":443:127.0.0.1:2"});
    // The set mappings come first; the stand-in hosts they leave out go to the default address.
    const auto mapped = api_http_settings().connect_to;
    // Guards begin() + 2 below, which would run past the end of a shorter list.
    ASSERT_GE(mapped.size(), 2u);
    EXPECT_EQ(
        std::vector<std::string>(mapped.begin(), mapped.begin() + 2),
        (std::vector<std::string>{apex + ":443:127.0.0.1:1", staging_host + ":443:127.0.0.1:2"}));
    // Clearing the mappings brings back the default address checked next, and also keeps ports 1
    // and 2 from reaching later tests.
    net::set_stand_in_connect_to({});
    EXPECT_EQ(api_http_settings().connect_to, net::stand_in_connect_to_for({"127.0.0.1", 443}));
#else
    // An ordinary build must carry neither an extra CA nor a rerouted host.
    EXPECT_TRUE(settings.ca_file.empty());
    EXPECT_TRUE(settings.connect_to.empty());
#endif
}

#if TAMSEL_STAND_IN_TRANSPORT

// The API host and its staging subdomain served in-process under their real names, through the
// same build transport as the launcher: by default a leaf of this build's stand-in CA.
class StandInApi : public testing::StandInApi {
public:
    // host_names() is static because it is called here before the base class has been constructed.
    explicit StandInApi(std::optional<devnet::TlsIdentity> identity = std::nullopt)
        : testing::StandInApi(host_names(), std::move(identity)) {}

    static std::vector<std::string> host_names() { return {apex, staging_host}; }
    // Exposed so that a test can issue a leaf from the trusted CA for names other than the API's.
    static const devnet::TlsAuthority& build_ca() { return testing::stand_in_build_ca(); }
    // A leaf with the right issuer and names, for cases where the fault must come after the TLS
    // handshake.
    static devnet::TlsIdentity build_ca_leaf() { return testing::stand_in_leaf(host_names()); }
};

// Turns a result into a value that one EXPECT_EQ can compare. Success becomes nullopt, which
// equals no error kind, so an unexpected success fails the check without reading an error that is
// not there.
template <class T>
std::optional<ApiErrorKind> error_of(const std::expected<T, ApiErrorKind>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// Counts repeats, which a lookup of a single header would hide. Names are compared without regard
// to case, as HTTP defines them.
std::size_t count_headers(const devnet::Request& request, std::string_view name) {
    std::size_t count = 0;
    for (const auto& header : request.headers) {
        if (core::ascii_iequals(header.name, name)) ++count;
    }
    return count;
}

TEST(ApiClientWire, RequestsCarryTheLaunchersHeadersOnOneHttp11Connection) {
    StandInApi api;
    api.server().route({std::string(devnet::any), apex, "/api/v1/*"}, [](const devnet::Request&) {
        return devnet::Response::json(200, R"({"ok":true})");
    });
    const auto client = build_api_client().value();
    const std::string token =
        "11111111-2222-4333-8444-555555555555.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // The escaped quote, the escaped backslash and the non-ASCII letter would show any
    // re-encoding, since the body is later compared byte for byte.
    const std::string body = R"({"username":"Steve_01","password":"p\"w\\ö"})";

    struct Sent {
        ApiRequest request;
        std::string_view method;
        std::string_view target;
    };
    // Covers requests with and without a body and with and without a bearer token; target is the
    // path as it must appear in the request line, so the space in the search is already encoded.
    const Sent sent[] = {
        {ApiRequest::get("api/v1/home"), "GET", "/api/v1/home"},
        {ApiRequest::post("api/v1/auth/login", body), "POST", "/api/v1/auth/login"},
        {ApiRequest::put("api/v1/account/skin", body).with_bearer(token), "PUT",
         "/api/v1/account/skin"},
        {ApiRequest::remove("api/v1/account/skin").with_bearer(token), "DELETE",
         "/api/v1/account/skin"},
        {ApiRequest::get("api/v1/songs?search=a b").with_bearer(token), "GET",
         "/api/v1/songs?search=a%20b"},
        {ApiRequest::post_without_body("api/v1/game-tickets").with_bearer(token), "POST",
         "/api/v1/game-tickets"},
    };
    // Copies share the session, so the last requests go through a copy on the same connection.
    const ApiClient copy = client;
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        const auto text = read_json_text(i < 3 ? client : copy, sent[i].request);
        ASSERT_TRUE(text.has_value()) << sent[i].target << ": " << to_string(text.error());
        EXPECT_EQ(*text, R"({"ok":true})");
    }

    const auto seen = api.server().requests();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(seen.size(), std::size(sent));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& request = seen[i];
        const auto& expected = sent[i];
        SCOPED_TRACE(request.method + " " + request.target);
        EXPECT_EQ(request.method, expected.method);
        EXPECT_EQ(request.target, expected.target);
        EXPECT_EQ(request.host, apex);

        // Asserting a count of one also ensures that the lookup on the next line finds a header to
        // dereference. The same pairing is used for the headers below.
        ASSERT_EQ(count_headers(request, "User-Agent"), 1u);
        EXPECT_EQ(request.header("User-Agent")->value, expected_user_agent());
        ASSERT_EQ(count_headers(request, "Accept"), 1u);
        EXPECT_EQ(request.header("Accept")->value, "*/*");
        EXPECT_EQ(request.header("Accept-Encoding"), nullptr);
        EXPECT_EQ(request.header("Expect"), nullptr);

        if (expected.request.bearer) {
            ASSERT_EQ(count_headers(request, "Authorization"), 1u);
            EXPECT_EQ(request.header("Authorization")->value, "Bearer " + token);
        } else {
            EXPECT_EQ(request.header("Authorization"), nullptr);
        }
        if (expected.request.json_body) {
            ASSERT_EQ(count_headers(request, "Content-Type"), 1u);
            EXPECT_EQ(request.header("Content-Type")->value, "application/json");
            EXPECT_EQ(request.body, body);
        } else {
            EXPECT_EQ(request.header("Content-Type"), nullptr);
            EXPECT_EQ(request.body, "");
        }
        // A POST without a body must still state a length of zero. The GET and DELETE rows are not
        // held to this.
        if (expected.method == "POST" && !expected.request.json_body) {
            ASSERT_EQ(count_headers(request, "Content-Length"), 1u);
            EXPECT_EQ(request.header("Content-Length")->value, "0");
        }
        // HTTP/1.1: the connection persists without any Connection header asking for it.
        EXPECT_EQ(request.header("Connection"), nullptr);
        // All six requests must share the first one's connection, and their numbers on it must run
        // from 1 to 6, so a reconnect halfway would be noticed even though every answer was right.
        EXPECT_EQ(request.connection, seen.front().connection);
        EXPECT_EQ(request.sequence, i + 1);
    }
}

TEST(ApiClientWire, ARedirectIsNotFollowed) {
    StandInApi api;
    api.server().route({"GET", apex, "/api/v1/home"}, [](const devnet::Request&) {
        return devnet::Response::redirect("https://" + apex + "/api/v1/elsewhere");
    });
    // This route would answer 200, so a client that followed the redirect would be seen to succeed
    // and would leave a second path in the record.
    api.server().route({"GET", apex, "/api/v1/elsewhere"},
                       [](const devnet::Request&) { return devnet::Response::json(200, "{}"); });
    const auto client = build_api_client().value();

    const auto read = read_json<core::JsonValue>(client, ApiRequest::get("api/v1/home"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), ApiErrorKind::InvalidResponse);
    // The status reader hands the 3xx back unchanged.
    EXPECT_EQ(read_status(client, ApiRequest::get("api/v1/home")), 302);

    for (const auto& request : api.server().requests()) {
        EXPECT_EQ(request.path, "/api/v1/home");
    }
    // One request for each of the two reads: neither is repeated or followed by another.
    EXPECT_EQ(api.server().request_count(), 2u);
}

TEST(ApiClientWire, TheStagingSubdomainIsServedUnderItsOwnName) {
    StandInApi api;
    // The route is bound to the staging host alone, so the expected body also shows that the
    // request arrived under that name.
    api.server().route({"GET", staging_host, "/api/v1/home"}, [](const devnet::Request&) {
        return devnet::Response::json(200, R"({"where":"staging"})");
    });
    const auto client = build_api_client("https://" + staging_host + "/").value();
    EXPECT_EQ(client.mode(), ApiMode::Staging);
    EXPECT_EQ(read_json_text(client, ApiRequest::get("api/v1/home")),
              std::string(R"({"where":"staging"})"));
    EXPECT_EQ(api.server().requests().at(0).host, staging_host);
}

// Only the compiled-in stand-in CA is trusted, and every failure to reach or hear the API is
// Transport.
TEST(ApiClientWire, ConnectionFailuresAreTransport) {
    struct Case {
        std::string_view name;
        devnet::TlsIdentity identity;
        std::optional<devnet::Answer> answer;  // nullopt: the route's 200 would do
    };
    auto other_authority = devnet::TlsAuthority::create().value();
    // The first three identities must fail during the TLS handshake: wrong issuer, no issuer,
    // wrong names. The last two use a leaf the client accepts, so their failure comes from the
    // connection ending before an answer.
    const Case cases[] = {
        {"a leaf of another CA", other_authority.issue_leaf(StandInApi::host_names()).value(),
         std::nullopt},
        {"a self-signed leaf",
         devnet::TlsAuthority::self_signed_leaf(StandInApi::host_names()).value(), std::nullopt},
        {"a leaf for other names",
         StandInApi::build_ca().issue_leaf(std::vector<std::string>{"elsewhere.example"}).value(),
         std::nullopt},
        {"closed before any answer", StandInApi::build_ca_leaf(), devnet::Script::dropped()},
        {"reset before any answer", StandInApi::build_ca_leaf(), devnet::Script().reset()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Each case needs its own server, because the identity is given at construction.
        StandInApi api(c.identity);
        // With a good answer waiting behind the handshake, only the certificate can explain the
        // failure in the first three cases.
        api.server().route({"GET", apex, "/api/v1/home"}, [](const devnet::Request&) {
            return devnet::Response::json(200, "{}");
        });
        // Both reads below meet the fault.
        if (c.answer) api.server().inject({"GET", apex, "/api/v1/home"}, *c.answer, 2);
        const auto client = build_api_client().value();
        const auto read = read_json<core::JsonValue>(client, ApiRequest::get("api/v1/home"));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), ApiErrorKind::Transport) << to_string(read.error());
        EXPECT_EQ(error_of(read_status(client, ApiRequest::get("api/v1/home"))),
                  ApiErrorKind::Transport);
    }

    // Nothing listening at all.
    std::string closed_port;
    {
        // Started only to obtain a mapping with a real port. Leaving the block destroys the
        // server, while the copied string still names where it was.
        StandInApi gone;
        closed_port = gone.server().connect_to(apex);
    }
    // Set after the block, so nothing done while the server is torn down can replace it, and
    // before the client is built, so the client's settings can pick it up.
    net::set_stand_in_connect_to({closed_port});
    const auto client = build_api_client().value();
    EXPECT_EQ(error_of(read_status(client, ApiRequest::get("api/v1/home"))),
              ApiErrorKind::Transport);
    net::set_stand_in_connect_to({});
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::api
