/*
 * Tests how a release descriptor is judged and how the release it names is fetched and verified.
 * The first three tests work on plain strings and constants; the rest compile only with
 * TAMSEL_STAND_IN_TRANSPORT and talk to an in-process server for three hosts. There a test sets up
 * routes and injected answers, loads a MirrorRouteState, runs a fetch, then checks the result, the
 * server's request log and the route-cache file. The descriptor leads to the manifest and then the
 * signature, and all three are checked against each other. The state's preference and its file
 * carry over between fetches, so the order of setup matters.
 */
#include "distribution/release.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/read_json.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "devnet/http_message.hpp"
#include "devnet/server.hpp"
#include "manifest/manifest_rules.hpp"
#include "support/bounded_wait.hpp"
#include "support/manifest_builder.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {
namespace {

using api::ApiErrorKind;
using manifest::ReleaseChannel;
using testing::TempDir;
namespace stdfs = std::filesystem;

// These strings are initialised in the order they are written, so the apex must stand before the
// strings that are built from it.
const std::string apex(build::apex_domain);
const std::string release_host(build::release_host);
// A distribution subdomain that has no mirror.
const std::string files_host = "files." + apex;
const std::string apex_origin = "https://" + apex + "/";

// The paths carry no host, because the same path is served on the apex, on the release host as its
// mirror, and on the files host.
const std::string manifest_path = "/releases/beta/demo-1/manifest.json";
const std::string signature_path = "/releases/beta/demo-1/manifest.sig.json";

// Adds just the outer braces, so the caller supplies the commas and may pass malformed or repeated
// fields.
std::string descriptor_json(std::string_view fields) {
    return "{" + std::string(fields) + "}";
}

// The seven fields of a valid descriptor, each replaceable by key.
struct DescriptorFields {
    // Each member holds raw JSON text with its own quotes, not a decoded value. That lets a case
    // turn a string into a number or an object: channel set to 1 without quotes gives "channel":1.
    std::string schema = R"("tamsel-release-descriptor/v1")";
    std::string channel = R"("beta")";
    std::string releaseId = R"("demo-1")";
    std::string sequence = "1";
    std::string manifestUrl = "\"https://" + apex + manifest_path + "\"";
    std::string signatureUrl = "\"https://" + apex + signature_path + "\"";
    std::string artifactOrigin = "\"" + apex_origin + "\"";
    // Appended straight after the last value, so a non-empty text has to begin with its own comma,
    // as in ,"note":"x".
    std::string extra;

    std::string text() const {
        return descriptor_json(R"("schema":)" + schema + R"(,"channel":)" + channel +
                               R"(,"releaseId":)" + releaseId + R"(,"sequence":)" + sequence +
                               R"(,"manifestUrl":)" + manifestUrl + R"(,"signatureUrl":)" +
                               signatureUrl + R"(,"artifactOrigin":)" + artifactOrigin + extra);
    }
};

// The descriptor's whole judgement on a body: parse, then the rules.
std::optional<ApiErrorKind> judge_descriptor(std::string_view body) {
    // An empty optional means the body was accepted. A parsing failure returns before the rules
    // run, so a case that expects PolicyRejected also proves that its body parsed.
    auto descriptor = api::parse_answer<ReleaseDescriptor>(body);
    if (!descriptor) return descriptor.error();
    auto validated = validate_release_descriptor(*descriptor, ReleaseChannel::Beta);
    if (!validated) return validated.error();
    return std::nullopt;
}

// Each row changes a valid descriptor in one place, so its verdict can be put down to that change;
// the last row breaks two fields to show which rule wins.
TEST(ReleaseDescriptor, RulesAndParsingTable) {
    using F = DescriptorFields;
    struct Case {
        const char* name;
        // Works on a fresh set of fields, so one row's change cannot leak into the next.
        std::function<void(F&)> change;
        std::optional<ApiErrorKind> expected;
    };
    // Takes a pointer to member and a value, and returns a function that writes the one into the
    // other. The value is captured by copy because the strings passed in are temporaries, gone by
    // the time the loop runs.
    const auto set = [](std::string F::*field, std::string value) {
        return [field, value](F& f) { f.*field = value; };
    };
    const auto quoted = [](std::string text) { return "\"" + text + "\""; };
    // Two kinds split the table: a fault in the JSON or in a field's content is InvalidResponse, a
    // well-formed address that breaks the address rules is PolicyRejected.
    const auto invalid = ApiErrorKind::InvalidResponse;
    const auto policy = ApiErrorKind::PolicyRejected;
    // The releaseId rows mark both ends of its length, 3 and 128 bytes accepted against 2 and 129
    // refused, and show that it may start with a digit but not with a dash, dot or underscore. In
    // the address rows a subdomain counts only after a dot: "files." before the apex passes,
    // "evil" joined directly to it does not. Port 443 may be written out because it is the https
    // default, while 8443 is refused.
    const Case cases[] = {
        {"valid", [](F&) {}, std::nullopt},
        {"an eighth key", set(&F::extra, R"(,"note":"x")"), invalid},
        {"a repeated key", set(&F::extra, R"(,"sequence":1)"), invalid},
        {"channel in capitals", set(&F::channel, R"("Beta")"), invalid},
        {"channel stable for a beta request", set(&F::channel, R"("stable")"), invalid},
        {"channel a number", set(&F::channel, "1"), invalid},
        // The one-key object and array forms of other records are no descriptor's.
        {"channel as a one-key object", set(&F::channel, R"({"beta":null})"), invalid},
        {"another schema", set(&F::schema, R"("tamsel-release-descriptor/v2")"), invalid},
        {"sequence 0", set(&F::sequence, "0"), invalid},
        {"sequence negative", set(&F::sequence, "-1"), invalid},
        {"sequence fractional", set(&F::sequence, "1.5"), invalid},
        {"sequence as a string", set(&F::sequence, R"("1")"), invalid},
        {"releaseId of 2 bytes", set(&F::releaseId, quoted("ab")), invalid},
        {"releaseId of 3 bytes", set(&F::releaseId, quoted("a.b")), std::nullopt},
        {"releaseId of 128 bytes", set(&F::releaseId, quoted("9" + std::string(127, '_'))),
         std::nullopt},
        {"releaseId of 129 bytes", set(&F::releaseId, quoted(std::string(129, 'a'))), invalid},
        {"releaseId starting with -", set(&F::releaseId, quoted("-abc")), invalid},
        {"releaseId starting with .", set(&F::releaseId, quoted(".abc")), invalid},
        {"releaseId starting with _", set(&F::releaseId, quoted("_abc")), invalid},
        {"releaseId with a capital", set(&F::releaseId, quoted("demO-1")), invalid},
        {"manifest URL on port 8443",
         set(&F::manifestUrl, quoted("https://" + apex + ":8443" + manifest_path)), policy},
        {"manifest URL with port 443 written",
         set(&F::manifestUrl, quoted("https://" + apex + ":443" + manifest_path)), std::nullopt},
        {"manifest URL on the release host",
         set(&F::manifestUrl, quoted("https://" + release_host + manifest_path)), std::nullopt},
        {"manifest URL with a query",
         set(&F::manifestUrl, quoted("https://" + apex + manifest_path + "?v=1")), policy},
        {"manifest URL with a bare ?",
         set(&F::manifestUrl, quoted("https://" + apex + manifest_path + "?")), policy},
        {"manifest URL with a bare #",
         set(&F::manifestUrl, quoted("https://" + apex + manifest_path + "#")), policy},
        {"manifest URL with a user",
         set(&F::manifestUrl, quoted("https://me@" + apex + manifest_path)), policy},
        {"manifest URL over http", set(&F::manifestUrl, quoted("http://" + apex + manifest_path)),
         policy},
        {"manifest URL on a host merely ending in the apex",
         set(&F::manifestUrl, quoted("https://evil" + apex + manifest_path)), policy},
        {"manifest URL relative", set(&F::manifestUrl, quoted(manifest_path)), policy},
        {"signature URL elsewhere",
         set(&F::signatureUrl, quoted("https://example.net" + signature_path)), policy},
        {"artifact origin with a path", set(&F::artifactOrigin, quoted(apex_origin + "files/")),
         policy},
        {"artifact origin on a subdomain",
         set(&F::artifactOrigin, quoted("https://" + files_host + "/")), std::nullopt},
        // The content rules come before the addresses.
        {"sequence 0 and a bad address",
         [](F& f) {
             // Either fault alone would give a different kind, InvalidResponse for the sequence
             // and PolicyRejected for the address, so the expected kind shows which check runs
             // first.
             f.sequence = "0";
             f.manifestUrl = R"("http://x/")";
         },
         invalid},
    };
    for (const auto& c : cases) {
        F fields;
        c.change(fields);
        EXPECT_EQ(judge_descriptor(fields.text()), c.expected) << c.name;
    }
    const auto whole = F().text();
    // Cuts the text just before the comma of the last field and closes the object again, which
    // leaves valid JSON with six of the seven keys.
    const auto without_origin = whole.substr(0, whole.find(R"(,"artifactOrigin")")) + "}";
    EXPECT_EQ(judge_descriptor(without_origin), ApiErrorKind::InvalidResponse);
    // JSON blanks after the closing brace are accepted, while any other trailing byte, like the x
    // below, spoils the body. The size tests further down rely on this when they pad a descriptor
    // with spaces.
    EXPECT_EQ(judge_descriptor(whole + " \n\t\r"), std::nullopt);
    EXPECT_EQ(judge_descriptor(whole + " x"), ApiErrorKind::InvalidResponse);
    const F values;
    // The same seven valid values in their declared order but without keys. A reader that also
    // fills records by position would accept this, so the refusal shows that the keys are
    // required.
    const auto as_array = "[" + values.schema + "," + values.channel + "," + values.releaseId +
                          "," + values.sequence + "," + values.manifestUrl + "," +
                          values.signatureUrl + "," + values.artifactOrigin + "]";
    EXPECT_EQ(judge_descriptor(as_array), ApiErrorKind::InvalidResponse);
}

// With true as second argument the address must be a bare origin: the apex with a lone slash
// passes and /x is refused. With false a path is allowed.
TEST(ReleaseDescriptor, DistributionAddressesAreNormalised) {
    // One address carries three things to normalise: the scheme and the host come back in lower
    // case and the default port is dropped, while the path stays as it was.
    auto url = validate_distribution_url("HTTPS://Files." + apex + ":443/a/b.json", false);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://files." + apex + "/a/b.json");
    EXPECT_TRUE(validate_distribution_url(apex_origin, true).has_value());
    EXPECT_EQ(validate_distribution_url("https://" + apex + "/x", true).error(),
              ApiErrorKind::PolicyRejected);
    // A host with a trailing dot is a different spelling of the same DNS name, yet it is refused
    // and not normalised.
    EXPECT_EQ(validate_distribution_url("https://" + apex + "./x", false).error(),
              ApiErrorKind::PolicyRejected);
    EXPECT_EQ(current_release_path(ReleaseChannel::Beta), "api/v1/releases/beta/current");
    EXPECT_EQ(current_release_path(ReleaseChannel::Stable), "api/v1/releases/stable/current");
}

// Pins the numbers themselves: 64 KiB for a descriptor, 32 MiB for a manifest, 4 KiB for a
// signature. The edge cases below build their bodies from the constants and would follow a changed
// value without failing.
TEST(ReleaseDescriptor, ProductionLimitsAndDeadline) {
    EXPECT_EQ(ReleaseFetchOptions{}.primary_deadline, std::chrono::seconds(12));
    EXPECT_EQ(max_release_descriptor_bytes, 65'536u);
    EXPECT_EQ(max_release_manifest_bytes, 33'554'432u);
    EXPECT_EQ(max_release_signature_bytes, 4'096u);
}

#if TAMSEL_STAND_IN_TRANSPORT

// The key is the method, host and path together, so the same path can answer differently on the
// apex and on the mirror.
devnet::RouteKey get_key(std::string host, std::string path) {
    return {"GET", std::move(host), std::move(path)};
}

// The pause comes before the first byte, so the status line is late as well as the body.
devnet::Answer answer_after(std::chrono::milliseconds pause, const devnet::Response& response) {
    devnet::Script script;
    script.pause(pause).write(devnet::serialize_response(response, true));
    return script;
}

// Googletest builds a new fixture for each test, so the server's log, its injected answers and the
// temporary directory start fresh there. Inside one test they persist, and tests that loop over
// cases have to reset what the next case depends on.
class ReleaseWire : public ::testing::Test {
protected:
    // The server answers for these three names: the apex, its mirror, and a host that belongs to
    // the distribution but has no mirror.
    ReleaseWire() : network_({apex, release_host, files_host}) {}

    devnet::Server& server() { return network_.server(); }

    // Uses the API's own HTTP settings, so document fetches run under the same transport rules as
    // a real client. A failed setup throws from value() and fails the test at once.
    net::HttpSession session() {
        return net::HttpSession::create(api::api_http_settings()).value();
    }

    // Counts exact matches of host and path since the log was last cleared, so a retry or a second
    // route shows up as a different number.
    std::size_t requests_to(std::string_view host, std::string_view path) const {
        std::size_t count = 0;
        for (const auto& request : network_.server().requests()) {
            if (request.host == host && request.path == path) ++count;
        }
        return count;
    }

    stdfs::path route_file() const { return app_ / std::string(route_cache_file_name); }

    // A route state for this run: a valid route-cache file first when `preferred`.
    MirrorRouteState route(bool preferred) const {
        // Nothing is deleted when preferred is false. A route-cache file left by an earlier fetch
        // would then be loaded and trip the check below, so a looping test must remove it first.
        if (preferred) {
            // The file is stamped with the present time plus the whole validity period, so it
            // cannot lapse while a test runs.
            app_.write(route_cache_file_name,
                       route_cache_text(system_unix_seconds() + route_cache_validity_seconds));
        }
        auto state = load_mirror_route(app_.path());
        // Checks the starting point, so that a wrong preference is reported here and not as a
        // puzzling result later. It is an EXPECT because an ASSERT can only be used in a function
        // that returns void.
        EXPECT_EQ(state.preferred(), preferred);
        return state;
    }

    // The release's documents served on the apex domain, the descriptor on the API.
    void serve_release(const testing::SignedManifest& signed_documents,
                       const std::string& descriptor) {
        // The handlers own copies of their texts, so they stay good after the caller's temporaries
        // are gone. Table tests call this once per case with the same paths to put the next
        // documents in place.
        server().route(get_key(apex, "/api/v1/releases/beta/current"),
                       [descriptor](const devnet::Request&) {
                           return devnet::Response::json(200, descriptor);
                       });
        serve_documents(apex, signed_documents);
    }

    void serve_documents(const std::string& host, const testing::SignedManifest& documents) {
        server().route(get_key(host, manifest_path), [documents](const devnet::Request&) {
            return devnet::Response::json(200, documents.manifest);
        });
        server().route(get_key(host, signature_path), [documents](const devnet::Request&) {
            return devnet::Response::json(200, documents.envelope);
        });
    }

    // Runs the complete path under a time limit: descriptor, addresses, manifest, signature,
    // verification. The minimum stands for the sequence already installed; with the default 0 it
    // rules out no valid descriptor, since sequence 0 is itself refused.
    std::expected<VerifiedRelease, ApiErrorKind> fetch(
        const MirrorRouteState& state, std::uint64_t minimum = 0,
        const manifest::TrustedKeys& keys = testing::ManifestSigner().trusted_keys()) {
        auto client = api::build_api_client().value();
        // Starts as an error of a kind that no test here expects, so a fetch that never stored its
        // result cannot pass for a real answer.
        std::expected<VerifiedRelease, ApiErrorKind> result =
            std::unexpected(ApiErrorKind::NotConfigured);
        testing::run_bounded(
            [&] {
                result = fetch_current_release(client, keys, state, minimum, ReleaseChannel::Beta);
            },
            "the current release");
        return result;
    }

    testing::StandInApi network_;
    // Takes the place of the application's directory; the route-cache file lies directly in it.
    TempDir app_;
};

// Two files in path order, with origin deciding where they are downloaded from. The defaults agree
// with the default DescriptorFields on id, sequence, channel and origin, so a case needs to change
// only the value it is about.
manifest::ClientManifest demo_manifest(std::string release_id = "demo-1",
                                       std::uint64_t sequence = 1,
                                       std::string_view origin = apex_origin) {
    auto manifest = testing::manifest_header(std::move(release_id), sequence);
    manifest.files.push_back(testing::content_addressed_file("config/a.txt", "alpha", origin));
    manifest.files.push_back(testing::content_addressed_file("mods/b.jar", "bravo", origin));
    return manifest;
}

TEST_F(ReleaseWire, TheCurrentReleaseIsFetchedVerifiedAndKeptByteForByte) {
    const auto documents = testing::sign_manifest(demo_manifest());
    serve_release(documents, DescriptorFields().text());
    const auto state = route(false);

    auto release = fetch(state);
    ASSERT_TRUE(release.has_value()) << api::to_string(release.error());
    // Compares the parsed manifest with a newly built one, then the stored bytes with those that
    // were served. The bytes matter on their own because the signature covers them, and text
    // written anew from the parsed form might differ.
    EXPECT_EQ(release->manifest, demo_manifest());
    EXPECT_EQ(release->manifest_bytes, documents.manifest);
    EXPECT_EQ(release->signature_bytes, documents.envelope);

    // Three requests in order, none of them authenticated; the primary route kept the preference
    // clear.
    const auto seen = server().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/v1/releases/beta/current");
    EXPECT_EQ(seen[1].path, manifest_path);
    EXPECT_EQ(seen[2].path, signature_path);
    for (const auto& request : seen) {
        // A null pointer means that the header was absent, which is stricter than an empty value.
        EXPECT_EQ(request.header("Authorization"), nullptr);
        EXPECT_EQ(request.host, apex);
    }
    EXPECT_FALSE(state.preferred());
    EXPECT_FALSE(stdfs::exists(route_file()));
}

TEST_F(ReleaseWire, TheDescriptorAnswerFollowsTheApiRules) {
    const auto documents = testing::sign_manifest(demo_manifest());
    // Only the documents get a lasting route. The descriptor has none, so each case must inject
    // its answer before it fetches.
    serve_documents(apex, documents);
    const std::string good = DescriptorFields().text();
    struct Case {
        const char* name;
        devnet::Answer answer;
        std::optional<ApiErrorKind> expected;
    };
    const auto json = [&](int status) { return devnet::Response::json(status, good); };
    const auto typed = [&](std::string type) {
        return devnet::Response::bytes(good, std::move(type));
    };
    // Sets Content-Length independently of the body, so that a declared size and the real one can
    // disagree.
    const auto declared = [&](std::string body, std::string length) {
        devnet::Response response;
        response.headers = {{"Content-Type", "application/json"}, {"Content-Length", length}};
        response.body = std::move(body);
        return response;
    };
    const auto untyped = [](std::string body) {
        devnet::Response response;
        response.headers = {{"Content-Length", std::to_string(body.size())}};
        response.body = std::move(body);
        return response;
    };
    // Fills the descriptor with spaces to exactly 65,536 bytes. Blanks after the object are valid,
    // so the size alone decides whether it passes.
    const std::string padded = good + std::string(max_release_descriptor_bytes - good.size(), ' ');
    const std::string chunk(1000, ' ');
    std::vector<std::string> oversized_chunks{good};
    // Adds 1,000-byte blank chunks until the total passes the limit. A descriptor of 400 bytes,
    // for instance, would stand at 65,400 after 65 chunks, still within 65,536, and at 66,400
    // after the 66th. The text would still parse, so only the running count of received bytes can
    // refuse it.
    for (std::size_t total = good.size(); total <= max_release_descriptor_bytes;
         total += chunk.size()) {
        oversized_chunks.push_back(chunk);
    }
    // Both rows that declare 65,537 send a short, valid descriptor, so the refusal comes from the
    // header alone, and a leading plus sign does not hide the number. Their kind differs from that
    // of a body cut short, which is Transport.
    const Case cases[] = {
        {"200", json(200), std::nullopt},
        {"400", json(400), ApiErrorKind::Rejected},
        {"403", json(403), ApiErrorKind::Rejected},
        {"401", json(401), ApiErrorKind::Unauthorized},
        {"503", json(503), ApiErrorKind::Unavailable},
        {"404", json(404), ApiErrorKind::InvalidResponse},
        {"302", devnet::Response::redirect("https://" + apex + "/"), ApiErrorKind::InvalidResponse},
        {"JSON in mixed case with a charset", typed("Application/JSON; charset=utf-8"),
         std::nullopt},
        {"text/json", typed("text/json"), ApiErrorKind::InvalidResponse},
        {"no Content-Type", untyped(good), ApiErrorKind::InvalidResponse},
        {"exactly 65,536 bytes declared", declared(padded, std::to_string(padded.size())),
         std::nullopt},
        {"65,537 declared", declared(good, "65537"), ApiErrorKind::InvalidResponse},
        {"+65,537 declared", declared(good, "+65537"), ApiErrorKind::InvalidResponse},
        {"a body past 65,536 bytes without a length",
         devnet::Script::chunked(200, {{"Content-Type", "application/json"}}, oversized_chunks),
         ApiErrorKind::InvalidResponse},
        {"cut short", devnet::Script::drop_after(json(200), 10), ApiErrorKind::Transport},
        {"no answer", devnet::Script::dropped(), ApiErrorKind::Transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An injected answer goes ahead of a route and serves one request, so every case brings
        // its own.
        server().inject(get_key(apex, "/api/v1/releases/beta/current"), c.answer);
        auto release = fetch(route(false));
        if (c.expected) {
            ASSERT_FALSE(release.has_value());
            EXPECT_EQ(release.error(), *c.expected);
        } else {
            EXPECT_TRUE(release.has_value()) << api::to_string(release.error());
        }
    }
}

// Calls the bounded download directly, below the choice of route, so neither a mirror nor the
// preference plays a part. Unlike a descriptor, a document needs no Content-Type.
TEST_F(ReleaseWire, DocumentAnswersAndLimits) {
    const auto url = net::parse_url("https://" + files_host + "/doc").value();
    const auto key = get_key(files_host, "/doc");
    const auto bytes = [](std::string body) { return devnet::Response::bytes(std::move(body)); };
    const auto declared = [](std::string body, std::string length) {
        devnet::Response response;
        response.headers = {{"Content-Length", std::move(length)}};
        response.body = std::move(body);
        return response;
    };
    constexpr std::uint64_t limit = 100;
    struct Case {
        const char* name;
        devnet::Answer answer;
        std::variant<std::string, ApiErrorKind> expected;
    };
    // The limit is inclusive: 60 + 40 = 100 bytes pass and 60 + 41 = 101 fail. Chunked answers
    // declare no length, so the excess shows only as the second chunk arrives.
    const std::vector<std::string> chunks_to_limit{std::string(60, 'a'), std::string(40, 'b')};
    const std::vector<std::string> chunks_past{std::string(60, 'a'), std::string(41, 'b')};
    // Only status 200 yields a document here. Even 206 with a body is refused, as a part must not
    // pass for the whole, and 503 alone among these statuses maps to Unavailable. The rows
    // declaring 101 send just five bytes, so the header decides them.
    const Case cases[] = {
        {"200 within the limit, no Content-Type", declared("abc", "3"), std::string("abc")},
        {"exactly the limit", bytes(std::string(limit, 'x')), std::string(limit, 'x')},
        {"declared one past the limit", declared("short", "101"), ApiErrorKind::InvalidResponse},
        // Field values lose their surrounding blanks, so this still reads as a number.
        {"declared one past the limit with blanks", declared("short", " 101\t"),
         ApiErrorKind::InvalidResponse},
        {"chunked to the limit", devnet::Script::chunked(200, {}, chunks_to_limit),
         std::string(60, 'a') + std::string(40, 'b')},
        {"chunked past the limit", devnet::Script::chunked(200, {}, chunks_past),
         ApiErrorKind::InvalidResponse},
        // Not a number by the launcher's rule, so only the body's own size is judged.
        {"a Content-Length that is no number", declared("abc", "3x"), std::string("abc")},
        {"204", devnet::Response::text(204, ""), ApiErrorKind::InvalidResponse},
        {"206", devnet::Response::text(206, "abc"), ApiErrorKind::InvalidResponse},
        {"404", devnet::Response::text(404, "abc"), ApiErrorKind::InvalidResponse},
        {"503", devnet::Response::text(503, "abc"), ApiErrorKind::Unavailable},
        {"dropped mid-body", devnet::Script::drop_after(bytes(std::string(50, 'x')), 10),
         ApiErrorKind::Transport},
        {"reset mid-body", devnet::Script::reset_after(bytes(std::string(50, 'x')), 10),
         ApiErrorKind::Transport},
    };
    auto client = session();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().inject(key, c.answer);
        auto document = fetch_limited_document(client, url, limit);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(document.has_value()) << api::to_string(document.error());
            EXPECT_EQ(*document, *text);
        } else {
            ASSERT_FALSE(document.has_value());
            EXPECT_EQ(document.error(), std::get<ApiErrorKind>(c.expected));
        }
    }

    // The real limits at their edges.
    struct Edge {
        std::uint64_t limit;
        std::size_t size;
        bool accepted;
    };
    // Each limit is tried at its exact size and one byte above: 4,096 bytes of signature pass and
    // 4,097 do not.
    for (const auto& edge :
         {Edge{max_release_manifest_bytes, max_release_manifest_bytes, true},
          Edge{max_release_manifest_bytes, max_release_manifest_bytes + 1, false},
          Edge{max_release_signature_bytes, max_release_signature_bytes, true},
          Edge{max_release_signature_bytes, max_release_signature_bytes + 1, false}}) {
        SCOPED_TRACE(edge.size);
        server().inject(key, bytes(std::string(edge.size, 'm')));
        auto document = fetch_limited_document(client, url, edge.limit);
        EXPECT_EQ(document.has_value(), edge.accepted);
        if (document) {
            EXPECT_EQ(document->size(), edge.size);
        }
    }
}

// The route matrix of a document on the apex domain: preference clear or set, the primary
// answering, failing or too slow, the mirror answering or failing.
TEST_F(ReleaseWire, PrimaryAndMirrorRouteMatrix) {
    enum class Primary { Ok, Fails, Slow };
    enum class Mirror { Ok, Fails };
    // The twelve rows are every combination of the two preferences, three primary behaviours and
    // two mirror behaviours. When both routes fail, the kind comes from the one tried last. The
    // preference changes only when the second route tried succeeds: the mirror's success sets it
    // and writes the file, the primary's success clears it and removes the file. A double failure
    // leaves both as they were.
    struct Case {
        bool preferred;
        Primary primary;
        Mirror mirror;
        // The answer's source, or the failure's kind.
        std::variant<std::string, ApiErrorKind> expected;
        bool primary_asked;
        bool mirror_asked;
        bool preferred_after;
        bool file_after;
    };
    // The two bodies differ, so the text that comes back tells which host supplied it.
    const std::string from_primary = "primary document";
    const std::string from_mirror = "mirror document";
    const auto unavailable = ApiErrorKind::Unavailable;
    const auto invalid = ApiErrorKind::InvalidResponse;
    // The primary fails with 503 and the mirror with 404, so the result names its attempt.
    const Case cases[] = {
        {false, Primary::Ok, Mirror::Ok, from_primary, true, false, false, false},
        {false, Primary::Ok, Mirror::Fails, from_primary, true, false, false, false},
        {false, Primary::Fails, Mirror::Ok, from_mirror, true, true, true, true},
        {false, Primary::Fails, Mirror::Fails, invalid, true, true, false, false},
        {false, Primary::Slow, Mirror::Ok, from_mirror, true, true, true, true},
        {false, Primary::Slow, Mirror::Fails, invalid, true, true, false, false},
        {true, Primary::Ok, Mirror::Ok, from_mirror, false, true, true, true},
        {true, Primary::Ok, Mirror::Fails, from_primary, true, true, false, false},
        {true, Primary::Fails, Mirror::Ok, from_mirror, false, true, true, true},
        {true, Primary::Fails, Mirror::Fails, unavailable, true, true, true, true},
        {true, Primary::Slow, Mirror::Ok, from_mirror, false, true, true, true},
        // With the mirror preferred the primary has no deadline of its own: a slow answer counts.
        {true, Primary::Slow, Mirror::Fails, from_primary, true, true, false, false},
    };
    const auto url = net::parse_url("https://" + apex + manifest_path).value();
    for (const auto& c : cases) {
        // A primary that answers must never meet its deadline, and a stalled one must have
        // reached the server before its deadline, however slow the machine: both get limits far
        // above any handshake (the stall never ends by itself). With the mirror preferred the
        // primary has no deadline, which a deadline far below the slow primary's pause shows.
        ReleaseFetchOptions options;
        using std::chrono::milliseconds;
        // For a preferred mirror the limit is 200 ms against a primary that pauses for 1,500 ms,
        // so accepting that answer is possible only if the limit is not applied.
        options.primary_deadline = c.preferred                  ? milliseconds(200)
                                   : c.primary == Primary::Slow ? testing::limit_after_real_steps
                                                                : milliseconds(60'000);
        SCOPED_TRACE(::testing::Message()
                     << "preferred " << c.preferred << ", primary " << static_cast<int>(c.primary)
                     << ", mirror " << static_cast<int>(c.mirror));
        server().clear_requests();
        // An earlier case may have left the file, and a case that starts without a preference must
        // not load it. Removing a file that does not exist is no error. This has to come before
        // route(), which may write a new one.
        stdfs::remove(route_file());
        const auto state = route(c.preferred);
        const auto file_before = c.preferred ? app_.read(route_cache_file_name) : std::string();

        const auto ok = [](std::string body) { return devnet::Response::bytes(std::move(body)); };
        switch (c.primary) {
            case Primary::Ok:
                server().inject(get_key(apex, manifest_path), ok(from_primary));
                break;
            case Primary::Fails:
                server().inject(get_key(apex, manifest_path), devnet::Response::text(503, "x"));
                break;
            case Primary::Slow:
                // The two forms of slow differ on purpose: with the mirror preferred the answer
                // has to arrive in the end, because the last row expects its text. Otherwise the
                // server never sends a head, so only the deadline can move the fetch on to the
                // mirror.
                if (c.preferred) {
                    server().inject(
                        get_key(apex, manifest_path),
                        answer_after(std::chrono::milliseconds(1'500), ok(from_primary)));
                } else {
                    server().inject(get_key(apex, manifest_path),
                                    devnet::Script::stall_before_head());
                }
                break;
        }
        server().inject(get_key(release_host, manifest_path),
                        c.mirror == Mirror::Ok ? devnet::Answer(ok(from_mirror))
                                               : devnet::Answer(devnet::Response::text(404, "x")));

        auto client = session();
        // Rejected is not an expected kind in this table, so a result that was never stored is
        // noticed.
        std::expected<std::string, ApiErrorKind> document = std::unexpected(ApiErrorKind::Rejected);
        testing::run_bounded(
            [&] { document = fetch_release_document(client, url, state, 1'000, options); },
            "a release document");
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(document.has_value()) << api::to_string(document.error());
            EXPECT_EQ(*document, *text);
        } else {
            ASSERT_FALSE(document.has_value());
            EXPECT_EQ(document.error(), std::get<ApiErrorKind>(c.expected));
        }
        // The counts are exact: a route that is asked is asked once, with no retry, and a route
        // that is not needed gets no request at all.
        EXPECT_EQ(requests_to(apex, manifest_path), c.primary_asked ? 1u : 0u);
        EXPECT_EQ(requests_to(release_host, manifest_path), c.mirror_asked ? 1u : 0u);
        EXPECT_EQ(state.preferred(), c.preferred_after);
        EXPECT_EQ(stdfs::exists(route_file()), c.file_after);
        if (c.preferred && c.file_after) {
            // A run that started preferring the mirror never rewrites the file.
            EXPECT_EQ(app_.read(route_cache_file_name), file_before);
        } else if (c.file_after) {
            EXPECT_TRUE(
                route_cache_is_valid(app_.read(route_cache_file_name), system_unix_seconds()));
        }
        // An answer for a route that was not asked is still waiting, like the mirror's when the
        // primary succeeds at once. Left there, it could be served in a later case.
        server().clear_injected();
    }
}

TEST_F(ReleaseWire, ADocumentWithoutAMirrorIsFetchedOnceAndLeavesThePreference) {
    const auto url = net::parse_url("https://" + files_host + "/doc").value();
    // The run without a preference comes first because route(false) does not remove a file; the
    // second run leaves its own behind.
    for (const bool preferred : {false, true}) {
        SCOPED_TRACE(preferred);
        server().clear_requests();
        const auto state = route(preferred);
        const auto file_before = preferred ? app_.read(route_cache_file_name) : std::string();
        server().inject(get_key(files_host, "/doc"), devnet::Response::text(503, "x"));
        auto client = session();
        auto document = fetch_release_document(client, url, state, 1'000);
        ASSERT_FALSE(document.has_value());
        EXPECT_EQ(document.error(), ApiErrorKind::Unavailable);
        // A single request shows that the 503 neither caused a retry nor sent the fetch to the
        // release host.
        EXPECT_EQ(server().request_count(), 1u);
        EXPECT_EQ(state.preferred(), preferred);
        if (preferred) {
            EXPECT_EQ(app_.read(route_cache_file_name), file_before);
        }
        // A success must leave the preference alone as well. On the apex, a primary success after
        // a failed mirror would clear it, but this host says nothing about the state of that
        // route.
        server().inject(get_key(files_host, "/doc"), devnet::Response::bytes("doc"));
        EXPECT_EQ(fetch_release_document(client, url, state, 1'000).value(), "doc");
        EXPECT_EQ(state.preferred(), preferred);
        EXPECT_EQ(stdfs::exists(route_file()), preferred);
    }
}

TEST_F(ReleaseWire, EveryVerificationFailureIsAnInvalidResponse) {
    // Signs under the devnet key id but from a seed of its own, so the claimed id cannot save the
    // signature from failing the check.
    const testing::ManifestSigner other_signer(testing::Ed25519Seed{7},
                                               std::string(testing::devnet_manifest_key_id));
    const auto good = testing::sign_manifest(demo_manifest());
    struct Case {
        const char* name;
        testing::SignedManifest documents;
        DescriptorFields descriptor;
        // The lowest sequence that the fetch may accept, passed on as the installed one.
        std::uint64_t minimum = 0;
    };
    const auto with_sequence = [](std::string sequence) {
        DescriptorFields fields;
        fields.sequence = std::move(sequence);
        return fields;
    };
    // Still canonical and in order, but not the bytes that were signed.
    auto tampered = good;
    // Both names are 12 characters long, so nothing else in the text moves, and config/b.txt still
    // sorts before mods/b.jar. Only the signature can reveal the change.
    tampered.manifest.replace(tampered.manifest.find("config/a.txt"), 12, "config/b.txt");
    auto stable = demo_manifest();
    stable.channel = ReleaseChannel::Stable;
    // Each row is otherwise sound, so that one check must catch it. The non-canonical manifest is
    // signed with its leading blank, for instance, and so carries a signature over the very bytes
    // served. In the row with minimum 5, descriptor and manifest agree on 3 and only the installed
    // sequence refuses them. The rows with 3 and 4 swapped show that the two sequences must be
    // equal, not merely in order.
    const Case cases[] = {
        {"signed by another key", testing::sign_manifest(demo_manifest(), other_signer), {}},
        {"the manifest changed after signing", tampered, {}},
        {"a manifest that is not canonical", testing::sign_manifest_bytes(" " + good.manifest), {}},
        {"an envelope that is not JSON", {good.manifest, "not json"}, {}},
        {"a file on an origin not allowed",
         testing::sign_manifest(demo_manifest("demo-1", 1, "https://" + files_host + "/")),
         {}},
        {"a descriptor older than the installed release",
         testing::sign_manifest(demo_manifest("demo-1", 3)), with_sequence("3"), 5},
        {"a manifest newer than its descriptor", testing::sign_manifest(demo_manifest("demo-1", 4)),
         with_sequence("3")},
        {"a manifest older than its descriptor", testing::sign_manifest(demo_manifest("demo-1", 3)),
         with_sequence("4")},
        {"another releaseId", testing::sign_manifest(demo_manifest("demo-2")), {}},
        {"another channel", testing::sign_manifest(stable), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the documents of the previous case under the same paths.
        serve_release(c.documents, c.descriptor.text());
        auto release = fetch(route(false), c.minimum);
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error(), ApiErrorKind::InvalidResponse);
    }

    // The same documents pass when nothing is wrong, with the installed sequence equal.
    serve_release(testing::sign_manifest(demo_manifest("demo-1", 5)), with_sequence("5").text());
    // The minimum is inclusive: sequence 5 passes with 5 installed, so the current release can be
    // fetched again.
    EXPECT_TRUE(fetch(route(false), 5).has_value());
    // Files on another origin pass when the descriptor names that origin.
    DescriptorFields elsewhere;
    // The same manifest was refused in the table above, where the descriptor named the apex as
    // origin. This shows that the descriptor's origin decides, not a fixed host.
    elsewhere.artifactOrigin = "\"https://" + files_host + "/\"";
    serve_release(testing::sign_manifest(demo_manifest("demo-1", 1, "https://" + files_host + "/")),
                  elsewhere.text());
    EXPECT_TRUE(fetch(route(false)).has_value());
}

TEST_F(ReleaseWire, AFailedVerificationKeepsThePreferenceTheFetchesSet) {
    // The manifest is properly signed but names demo-2 while the descriptor names demo-1. Both
    // downloads therefore succeed and the failure comes only at verification.
    const auto documents = testing::sign_manifest(demo_manifest("demo-2"));
    serve_release(documents, DescriptorFields().text());
    serve_documents(release_host, documents);
    // Fails the primary once, for the manifest. The mirror then answers, which sets the preference
    // and writes the file before the signature is requested.
    server().inject(get_key(apex, manifest_path), devnet::Response::text(503, "x"));
    const auto state = route(false);
    auto release = fetch(state);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error(), ApiErrorKind::InvalidResponse);
    // The preference records which route works, not whether the content was good, so a refused
    // release does not undo it.
    EXPECT_TRUE(state.preferred());
    EXPECT_TRUE(stdfs::exists(route_file()));
    // The signature came from the mirror too, the preference being set by then.
    EXPECT_EQ(requests_to(release_host, signature_path), 1u);
    EXPECT_EQ(requests_to(apex, signature_path), 0u);
}

TEST_F(ReleaseWire, ADocumentFailureEndsTheFetchWithItsKind) {
    const auto documents = testing::sign_manifest(demo_manifest());
    DescriptorFields fields;
    // The files host has no mirror, so a failed document cannot be rescued by a second route and
    // its own kind reaches the caller.
    fields.manifestUrl = "\"https://" + files_host + manifest_path + "\"";
    fields.signatureUrl = "\"https://" + files_host + signature_path + "\"";
    serve_release(documents, fields.text());
    serve_documents(files_host, documents);

    server().inject(get_key(files_host, manifest_path), devnet::Response::text(503, "x"));
    EXPECT_EQ(fetch(route(false)).error(), ApiErrorKind::Unavailable);
    // The manifest is fetched first, and its failure ends the work before the signature is asked
    // for.
    EXPECT_EQ(requests_to(files_host, signature_path), 0u);

    // One byte over the limit, 4,097 in all. The manifest comes from its normal route this time,
    // since the injected 503 was used up by the fetch before.
    server().inject(get_key(files_host, signature_path),
                    devnet::Response::bytes(std::string(max_release_signature_bytes + 1, ' ')));
    EXPECT_EQ(fetch(route(false)).error(), ApiErrorKind::InvalidResponse);

    server().inject(
        get_key(files_host, signature_path),
        devnet::Script::drop_after(devnet::Response::json(200, documents.envelope), 10));
    EXPECT_EQ(fetch(route(false)).error(), ApiErrorKind::Transport);

    // A descriptor address outside the policy stops before any document is asked for.
    server().clear_requests();
    // The two document addresses stay valid and only the origin gains a path, so the fetch stops
    // although the manifest itself could have been downloaded.
    fields.artifactOrigin = "\"https://" + apex + "/files/\"";
    serve_release(documents, fields.text());
    EXPECT_EQ(fetch(route(false)).error(), ApiErrorKind::PolicyRejected);
    // The one request is the descriptor's own.
    EXPECT_EQ(server().request_count(), 1u);
}

#endif

}  // namespace
}  // namespace tamsel::distribution
