#include "commands/skin_commands.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/read_json.hpp"
#include "api/session_records.hpp"
#include "api/skin.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "commands/command_error.hpp"
#include "commands/command_harness.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/signed_in_player.hpp"
#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "credentials/refresh_token_store.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"
#include "devnet/skin_routes.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "net/http.hpp"
#include "support/bounded_wait.hpp"
#include "support/memory_credential_store.hpp"
#include "support/skin_images.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::api {
namespace {

using commands::CommandError;

// Serves both as the host in the injected routes and in the skin urls expected from the API, so
// the two cannot drift apart.
const std::string apex(build::apex_domain);

using testing::png_base64;
using testing::png_bytes;
using testing::PngShape;
using testing::sha256_of;

// A call can be wrong in several ways at once, and the error shows which check ran first:
// arguments, then window, then image.
TEST(SkinCommandCalls, ArgumentsAndWindowComeBeforeTheImageCheck) {
    tamsel::testing::TempDir data_home;
    commands::testing::ScratchShell shell(data_home.path());
    commands::ManagedStates states;
    const commands::CommandContext context{shell, states};
    const std::string args_prefix = "invalid args `request` for command `set_skin`: ";
    // Well formed as arguments, since pngBase64 is a string and the model is known. It can
    // therefore only fail at the window or the image check.
    const std::string empty_image = R"({"request":{"pngBase64":"","model":"slim"}})";

    // The window is the label the call claims to come from. Only "main" gets past the window check
    // here; "Main" and an empty label are refused.
    struct Case {
        const char* what;
        std::string_view command;
        std::string arguments;
        std::string window;
        std::string rejection;  // the exact text, or a prefix when it ends in ": "
    };
    // Two rows settle the order. Bad arguments from "other" give the argument error, so arguments
    // are read before the window is checked. An empty image from "other" gives the window error,
    // so the window is checked before the image.
    const Case cases[] = {
        {"no request", "set_skin", "{}", "main",
         args_prefix + "command set_skin missing required key request"},
        {"request of the wrong type", "set_skin", R"({"request":"x"})", "main",
         args_prefix + "invalid type: string, expected struct SetSkinRequest"},
        {"unknown model", "set_skin", R"({"request":{"pngBase64":"","model":"wide"}})", "main",
         args_prefix},
        {"model as a one-key object", "set_skin",
         R"({"request":{"pngBase64":"","model":{"slim":null}}})", "main",
         args_prefix + "model: invalid type: object, expected one of \"classic\", \"slim\""},
        {"pngBase64 not a string", "set_skin", R"({"request":{"pngBase64":1,"model":"slim"}})",
         "main", args_prefix},
        {"a third key", "set_skin", R"({"request":{"pngBase64":"","model":"slim","cape":""}})",
         "main", args_prefix},
        {"bad arguments from another window", "set_skin", R"({"request":null})", "other",
         args_prefix},
        {"an empty image from another window", "set_skin", empty_image, "other",
         "TMS-NATIVE-0001: command rejected for this window"},
        {"an empty image", "set_skin", empty_image, "main", "TMS-SKIN-0001: skin file is invalid"},
        {"get_skin from another window", "get_skin", "{}", "Main",
         "TMS-NATIVE-0001: command rejected for this window"},
        {"delete_skin from another window", "delete_skin", "{}", "",
         "TMS-NATIVE-0001: command rejected for this window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer =
            commands::testing::call(context, std::string(c.command), c.arguments, c.window);
        ASSERT_FALSE(answer.has_value());
        // For these rows only the start is fixed and the reader's own wording is left open. The
        // text must still hold no "TMS-" code, because those belong to errors raised after the
        // arguments were read.
        if (c.rejection.ends_with(": ")) {
            EXPECT_TRUE(answer.error().starts_with(c.rejection)) << answer.error();
            EXPECT_EQ(answer.error().find("TMS-"), std::string::npos) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), c.rejection);
        }
    }
}

#if TAMSEL_STAND_IN_TRANSPORT

using commands::SessionServices;

// The key joins method, host and path, so an answer injected for it leaves the refresh and home
// requests before the skin request alone.
const devnet::RouteKey skin_route(std::string_view method) {
    return {std::string(method), apex, std::string(devnet::account_skin_path)};
}

// The demo player with the stand-in API's skins.
class SignedInPlayer : public commands::testing::SignedInPlayer {
public:
    // The base constructor has finished by now, so the server and the account directory exist. The
    // skin routes are given that same directory and so know the accounts the player signs in with.
    SignedInPlayer() : commands::testing::SignedInPlayer("test.skins") {
        skins_ = devnet::add_skin_routes(server(), accounts());
    }

    // Lets a test ask the server side what it still stores, beyond what the commands report.
    devnet::SkinDirectory& skins() { return *skins_; }

    // The skin requests in the server's log (the renewals around them left out).
    std::vector<devnet::Request> skin_requests() {
        std::vector<devnet::Request> found;
        for (auto& request : server().requests()) {
            // Compares the whole path, so image downloads by digest are not counted.
            if (request.path == devnet::account_skin_path) found.push_back(std::move(request));
        }
        return found;
    }

private:
    std::shared_ptr<devnet::SkinDirectory> skins_;
};

// Collects an answer's status, Content-Type and body.
struct Fetched final : net::HttpSink {
    int status = 0;
    std::string content_type;
    std::string body;

    // Takes whatever status comes, so a 404 is recorded for the test to check and is not a failed
    // transfer. Without a Content-Type header the string stays empty.
    bool on_head(const net::HttpHead& head) override {
        status = head.status;
        if (const auto* type = head.first("Content-Type")) content_type = type->value;
        return true;
    }
    // Appends, because a body may arrive in several chunks.
    bool on_body(std::span<const std::uint8_t> chunk) override {
        body.append(chunk.begin(), chunk.end());
        return true;
    }
};

// A GET of `url` as a page would make it: no credential.
Fetched fetch(std::string_view url) {
    Fetched fetched;
    // A client of its own, apart from the player's session. value() throws if it cannot be built,
    // which fails the test at this point.
    const auto client = build_api_client().value();
    const auto head = client.send(ApiRequest::get(url), fetched);
    EXPECT_TRUE(head.has_value()) << to_string(head.error());
    return fetched;
}

// Copies by range and not as a C string, so zero bytes inside the image are kept.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(SkinCommandsWire, SetGetServeReplaceDeleteRoundTrip) {
    SignedInPlayer player;
    player.sign_in();
    auto& state = player.state();
    const auto& services = player.services();

    // Having no skin is a successful answer with an empty optional, not an error.
    auto none = commands::get_skin(state, services);
    ASSERT_TRUE(none.has_value()) << none.error().to_string();
    EXPECT_EQ(*none, std::nullopt);

    const auto first_png = png_bytes({});
    const std::string first_sha = sha256_of(first_png);
    const auto set = commands::set_skin(
        state, SetSkinRequest{core::base64_encode(first_png), SkinModel::Classic}, services);
    ASSERT_TRUE(set.has_value()) << set.error().to_string();
    // The test hashes the raw image itself, so this holds only if the bytes came through base64
    // unchanged.
    EXPECT_EQ(set->sha256, first_sha);
    EXPECT_EQ(set->model, SkinModel::Classic);
    EXPECT_EQ(set->url, "https://" + apex + "/api/v1/skins/" + first_sha);
    EXPECT_FALSE(set->updatedAt.empty());

    // Each command renews the session first and sends the token that renewal installed.
    const auto uploads = player.skin_requests();
    // Despite the name, the list holds every skin request so far: index 0 is the GET above and
    // index 1 the PUT.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].method, "PUT");
    // ASSERT, because the next line dereferences the header.
    ASSERT_NE(uploads[1].header("Authorization"), nullptr);
    // Has to be compared before another command runs, since the next renewal would install a
    // different token.
    EXPECT_EQ(uploads[1].header("Authorization")->value, "Bearer " + player.access_token());
    EXPECT_NE(uploads[0].header("Authorization")->value, uploads[1].header("Authorization")->value);
    EXPECT_EQ(
        uploads[1].body,
        core::write_json_compact(SetSkinRequest{core::base64_encode(first_png), SkinModel::Classic})
            .value());
    const auto log = player.server().requests();
    ASSERT_EQ(log.size(), 6u);  // refresh, home, GET; refresh, home, PUT
    // sign_in cleared the log, so entries 0 to 2 belong to get_skin and 3 to 5 to set_skin. These
    // two are therefore the second command's own renewal.
    EXPECT_EQ(log[3].path, "/api/v1/auth/refresh");
    EXPECT_EQ(log[4].path, "/api/v1/home");

    auto got = commands::get_skin(state, services);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    // Compares the whole record, updatedAt included, so reading a skin must not alter it.
    EXPECT_EQ(*got, *set);

    // The page loads the image from the skin's url.
    const auto image = fetch(set->url);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_EQ(image.body, as_text(first_png));

    // A new image replaces the old one, which is no longer served.
    const auto second_png = png_bytes({.colour_type = 2});
    // Another colour type gives other bytes and so another digest and url. That lets the old and
    // new images be fetched separately below.
    const auto replaced = commands::set_skin(
        state, SetSkinRequest{core::base64_encode(second_png), SkinModel::Slim}, services);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
    EXPECT_EQ(replaced->sha256, sha256_of(second_png));
    EXPECT_EQ(replaced->model, SkinModel::Slim);
    EXPECT_EQ(fetch(replaced->url).body, as_text(second_png));
    EXPECT_EQ(fetch(set->url).status, 404);

    const auto deleted = commands::delete_skin(state, services);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    // The deletion is checked from three sides: the command finds no skin, the url answers 404 and
    // the server holds no image.
    none = commands::get_skin(state, services);
    ASSERT_TRUE(none.has_value()) << none.error().to_string();
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_EQ(fetch(replaced->url).status, 404);
    EXPECT_EQ(player.skins().image_count(), 0u);
    EXPECT_TRUE(player.signed_in());
}

// Runs every listed reply through one signed-in player and compares the resulting error text.
// Sharing the player is deliberate: a case that ended the session would stop the loop.
TEST(SkinCommandsWire, AnswersOfTheSkinEndpoint) {
    SignedInPlayer player;
    player.sign_in();
    auto& state = player.state();
    const auto& services = player.services();

    const auto png = png_bytes({});
    const std::string sha = sha256_of(png);
    const SetSkinRequest classic{core::base64_encode(png), SkinModel::Classic};
    // The url has to match this text exactly. Rows below add ":443" or a trailing slash, and both
    // are refused although :443 is the default port of https.
    const std::string address = "https://" + apex + "/api/v1/skins/" + sha;
    // `extra` goes inside the skin object after updatedAt, so it must bring its own leading comma,
    // as in ,"cape":null.
    const auto skin_json = [&](std::string_view digest, std::string_view url,
                               std::string_view model = "classic", std::string_view extra = "") {
        return R"({"skin":{"sha256":")" + std::string(digest) + R"(","model":")" +
               std::string(model) + R"(","url":")" + std::string(url) +
               R"(","updatedAt":"2026-01-01T00:00:00Z")" + std::string(extra) + "}}";
    };
    // The digest of a real second image, so the reply is well formed and only fails to match the
    // upload.
    const std::string other_sha = sha256_of(png_bytes({.colour_type = 2}));
    std::string upper_sha = sha;
    // toupper is undefined for negative values, and char may be signed, hence the cast. The row
    // that uses this digest puts it in the url as well, so the two agree and only the letter case
    // is wrong.
    for (char& c : upper_sha) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Lost once some of the answer has come (curl retries a reused connection that closes before
    // its first byte, so that would be no single failure).
    const auto lost_mid_head = [] {
        // The status line is complete but the head breaks off inside a header name, so the 200
        // must not count as an answer.
        return devnet::Answer(devnet::Script().write("HTTP/1.1 200 OK\r\nContent-Ty").drop());
    };
    // Keeps the body valid and replaces only the header list, so the content type alone causes the
    // refusal.
    const auto text_json = [](std::string body) {
        devnet::Response response = devnet::Response::json(200, std::move(body));
        response.headers = {{"Content-Type", "text/json"}};
        return devnet::Answer(std::move(response));
    };
    const auto empty = [](int status) {
        devnet::Response response;
        response.status = status;
        return devnet::Answer(std::move(response));
    };
    const auto json = [](int status, std::string body) {
        return devnet::Answer(devnet::Response::json(status, std::move(body)));
    };

    // Matches the `error` string in the loop, which stays empty when a command succeeds.
    constexpr std::string_view ok = "";
    constexpr std::string_view skin_invalid = "TMS-SKIN-0001: skin file is invalid";
    constexpr std::string_view skin_failed = "TMS-SKIN-0002: skin operation failed";
    constexpr std::string_view invalid = "TMS-API-0003: API returned an invalid response";
    constexpr std::string_view unauthorized =
        "TMS-AUTH-0401: username, password, or session is invalid";
    constexpr std::string_view unavailable =
        "TMS-API-0503: authentication service is temporarily unavailable";
    constexpr std::string_view transport = "TMS-NET-0001: API connection failed";

    enum class Command { Get, Set, Delete };
    struct Case {
        const char* what;
        Command command;
        devnet::Answer answer;
        std::string_view error;  // empty: success
    };
    // The same reply can mean different things per command. A null or absent skin is fine for GET
    // but invalid for PUT, which must return what it stored. A 403 is a skin error for GET and PUT
    // but an invalid response for DELETE. PUT accepts 201 as well as 200, while DELETE succeeds on
    // 204 and refuses 200 and 202.
    const Case cases[] = {
        {"GET null", Command::Get, json(200, R"({"skin":null})"), ok},
        {"GET without a skin key", Command::Get, json(200, "{}"), ok},
        {"GET a valid skin", Command::Get, json(200, skin_json(sha, address)), ok},
        {"GET 400", Command::Get, json(400, "{}"), skin_invalid},
        {"GET 403", Command::Get, json(403, "{}"), skin_invalid},
        {"GET 401", Command::Get, json(401, "{}"), unauthorized},
        {"GET 404", Command::Get, json(404, "{}"), invalid},
        {"GET 503", Command::Get, json(503, "{}"), unavailable},
        {"GET upper-case sha256", Command::Get,
         json(200, skin_json(upper_sha, "https://" + apex + "/api/v1/skins/" + upper_sha)),
         invalid},
        {"GET url with :443", Command::Get,
         json(200, skin_json(sha, "https://" + apex + ":443/api/v1/skins/" + sha)), invalid},
        {"GET a fifth key", Command::Get,
         json(200, skin_json(sha, address, "classic", R"(,"cape":null)")), invalid},
        {"GET as text/json", Command::Get, text_json(R"({"skin":null})"), invalid},
        {"GET connection lost in the head", Command::Get, lost_mid_head(), transport},
        {"PUT a skin of the uploaded digest", Command::Set, json(200, skin_json(sha, address)), ok},
        {"PUT null", Command::Set, json(200, R"({"skin":null})"), invalid},
        {"PUT without a skin key", Command::Set, json(200, "{}"), invalid},
        {"PUT another digest", Command::Set,
         json(200, skin_json(other_sha, "https://" + apex + "/api/v1/skins/" + other_sha)),
         skin_failed},
        {"PUT 400", Command::Set, json(400, "{}"), skin_invalid},
        {"PUT 403", Command::Set, json(403, "{}"), skin_invalid},
        {"PUT 401", Command::Set, json(401, "{}"), unauthorized},
        {"PUT 404", Command::Set, json(404, "{}"), invalid},
        {"PUT 201 with a valid skin", Command::Set, json(201, skin_json(sha, address)), ok},
        {"PUT url with a trailing slash", Command::Set, json(200, skin_json(sha, address + "/")),
         invalid},
        {"DELETE 204", Command::Delete, empty(204), ok},
        {"DELETE 200", Command::Delete, json(200, "{}"), invalid},
        {"DELETE 202", Command::Delete, empty(202), invalid},
        {"DELETE 400", Command::Delete, json(400, "{}"), skin_invalid},
        {"DELETE 401", Command::Delete, json(401, "{}"), unauthorized},
        {"DELETE 403", Command::Delete, json(403, "{}"), invalid},
        {"DELETE 404", Command::Delete, json(404, "{}"), invalid},
        {"DELETE 500", Command::Delete, json(500, "{}"), invalid},
        {"DELETE 503", Command::Delete, json(503, "{}"), unavailable},
        {"DELETE connection lost in the head", Command::Delete, lost_mid_head(), transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* method = c.command == Command::Get   ? "GET"
                             : c.command == Command::Set ? "PUT"
                                                         : "DELETE";
        // Set before the command runs, and only for its own method, so the renewal still gets the
        // normal replies.
        player.server().inject(skin_route(method), c.answer);
        std::string error;
        switch (c.command) {
            case Command::Get: {
                const auto got = commands::get_skin(state, services);
                if (!got) error = got.error().to_string();
                break;
            }
            case Command::Set: {
                // Every PUT row sends the same image, so the digest in the reply decides between
                // success and skin_failed.
                const auto set = commands::set_skin(state, classic, services);
                if (!set) error = set.error().to_string();
                break;
            }
            case Command::Delete: {
                const auto deleted = commands::delete_skin(state, services);
                if (!deleted) error = deleted.error().to_string();
                break;
            }
        }
        EXPECT_EQ(error, c.error);
        // Drops whatever is still injected, so that no reply can leak into a later case with the
        // same method.
        player.server().clear_injected();
        // A refusal of the skin request, a 401 included, leaves the session as it was: the next
        // case renews it again.
        ASSERT_TRUE(player.signed_in());
    }
    // Every case reached the skin endpoint exactly once, after its own renewal.
    EXPECT_EQ(player.skin_requests().size(), std::size(cases));
}

// The digest must match the upload, but the model need not: classic is sent, slim comes back, and
// the result carries slim. The reply's empty updatedAt is accepted too.
TEST(SkinCommandsWire, AModelOtherThanRequestedIsTheApisToChoose) {
    SignedInPlayer player;
    player.sign_in();
    const auto png = png_bytes({});
    const std::string sha = sha256_of(png);
    player.server().inject(
        skin_route("PUT"),
        devnet::Response::json(200, R"({"skin":{"sha256":")" + sha +
                                        R"(","model":"slim","url":"https://)" + apex +
                                        "/api/v1/skins/" + sha + R"(","updatedAt":""}})"));
    const auto set = commands::set_skin(
        player.state(), SetSkinRequest{core::base64_encode(png), SkinModel::Classic},
        player.services());
    ASSERT_TRUE(set.has_value()) << set.error().to_string();
    EXPECT_EQ(set->model, SkinModel::Slim);
}

TEST(SkinCommandsWire, ABadImageIsRefusedAtOnceWithoutLockOrRequest) {
    SignedInPlayer player;
    player.sign_in();
    // Another command holds the operation lock for as long as this test runs.
    const auto busy = player.state().operation.lock();
    // One is empty, one is a PNG with an unsupported bit depth, and one is cut short. Forty base64
    // characters still decode cleanly to 30 bytes, but the PNG signature and IHDR chunk alone take
    // 33, so the image check itself has to notice the cut.
    const std::string refused[] = {"", png_base64({.bit_depth = 16}), png_base64().substr(0, 40)};
    for (const auto& text : refused) {
        // This test holds the lock, so a set_skin that waited for it would never return. The time
        // limit turns such a hang into a failure.
        tamsel::testing::run_bounded(
            [&] {
                const auto set = commands::set_skin(
                    player.state(), SetSkinRequest{text, SkinModel::Slim}, player.services());
                ASSERT_FALSE(set.has_value());
                EXPECT_EQ(set.error(), CommandError::skin_invalid());
            },
            "set_skin with a bad image");
    }
    // sign_in emptied the log, so zero means that not even a session renewal was sent.
    EXPECT_EQ(player.server().request_count(), 0u);
}

// The player is never signed in, so there is no refresh token to renew with. Both commands answer
// unauthorized.
TEST(SkinCommandsWire, WithoutAStoredSessionNothingIsAsked) {
    SignedInPlayer player;  // never signed in
    const auto got = commands::get_skin(player.state(), player.services());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), CommandError::unauthorized());
    const auto deleted = commands::delete_skin(player.state(), player.services());
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), CommandError::unauthorized());
    // The missing session is noticed locally: no refresh is attempted, nor any skin request.
    EXPECT_EQ(player.server().request_count(), 0u);
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::api
