#include "commands/music_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/session_records.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "commands/command_harness.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/signed_in_player.hpp"
#include "core/base64.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "credentials/refresh_token_store.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/music_routes.hpp"
#include "devnet/server.hpp"
#include "support/bounded_wait.hpp"
#include "support/memory_credential_store.hpp"
#include "support/nbs_file.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view invalid_request = "TMS-MUSIC-0004: song request is invalid";
// The common result for an answer that breaks the expected form: a wrong content type, an
// unexpected status, an oversized body or a card that does not fit its address.
constexpr std::string_view invalid_answer = "TMS-API-0003: API returned an invalid response";
constexpr std::string_view unauthorized =
    "TMS-AUTH-0401: username, password, or session is invalid";
constexpr std::string_view unavailable =
    "TMS-API-0503: authentication service is temporarily unavailable";
constexpr std::string_view window_rejected = "TMS-NATIVE-0001: command rejected for this window";

// A std::string and not a view, because the helpers below join it to literals with `+`.
const std::string apex(build::apex_domain);

// `times` counts pieces, not bytes: repeated("Ж", 49) is 49 characters but 98 bytes, which lets
// the cases tell a character limit from a byte limit.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The version is written into the file, so files of different versions differ in content and
// therefore in digest.
std::vector<std::uint8_t> song_file(std::uint8_t version = 5) {
    tamsel::testing::NbsSong song;
    song.version = version;
    song.title = "Lullaby";
    song.notes = {{0, 0, 0, 45}, {2, 0, 0, 47}};
    return tamsel::testing::write_nbs(song);
}

// The scratch data home starts without a songs folder, so the parents are created first. Binary
// mode keeps the bytes exact, which matters because tests compare digests and uploads with the
// same vector.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The default game directory of a scratch shell, and its songs folder.
fs::path songs_folder(const fs::path& data_home) {
    return testing::app_data_below(data_home) / "game" / "music" / "songs";
}

TEST(MusicCommandCalls, WindowAndArgumentRulesComeBeforeAnyLockOrRequest) {
    tamsel::testing::TempDir data_home;
    testing::ScratchShell shell(data_home.path());
    ManagedStates states;
    const CommandContext context{shell, states};
    // This file exists and can be read, so publishing it gets past the missing-file error and
    // fails on its content instead.
    write_file(songs_folder(data_home.path()) / "text.nbs", std::vector<std::uint8_t>(32, 'x'));

    // Another command holds the operation lock throughout: nothing below may wait for it.
    auto busy = states.auth.operation.lock();
    const std::string long_search = repeated("Ж", 49);
    const std::string sha(64, 'a');
    // The arguments are joined without escaping, so callers must pass text that needs none.
    // `publish` below goes through the JSON writer instead.
    const auto open_in_studio = [](std::string_view id, std::string_view sha256) {
        return R"({"songId":")" + std::string(id) + R"(","sha256":")" + std::string(sha256) +
               R"("})";
    };
    constexpr std::string_view missing_file = "TMS-MUSIC-0002: song file is missing or unreadable";
    const auto publish = [](std::string_view file, std::string_view title,
                            std::string_view description = "") {
        return core::write_json_compact(
                   core::JsonValue(core::JsonObject{{"fileName", std::string(file)},
                                                    {"title", std::string(title)},
                                                    {"description", std::string(description)}}))
            .value();
    };
    // `error` is a view, so it must point at text that outlives the table; the cases use literals
    // and the constants above.
    struct Case {
        const char* what;
        std::string command;
        std::string arguments;
        std::string window;
        std::string_view error;
    };
    // Several cases break two rules at once to fix their order: the over-long search from window
    // "Main" must report the window. Lengths count characters: a description of 128 letters in 256
    // bytes passes, 129 do not. A search is measured before trimming, so 47 letters plus two
    // blanks make 49 and fail, while a title is trimmed first, so 48 letters with three blanks
    // around them pass. A missing-file error thus means that the text checks were passed.
    const Case cases[] = {
        {"another window first", "list_music_library", R"({"search":")" + long_search + R"("})",
         "Main", window_rejected},
        {"a search of 49 characters", "list_music_library",
         R"({"search":")" + long_search + R"("})", "main", invalid_request},
        {"47 letters with a blank at each end", "list_music_library",
         R"({"search":" )" + repeated("Ж", 47) + R"( "})", "main", invalid_request},
        {"an empty song id", "withdraw_song", R"({"songId":""})", "main", invalid_request},
        {"an upper-case song id", "withdraw_song", R"({"songId":"Song"})", "main", invalid_request},
        {"a 49-byte song id", "withdraw_song", R"({"songId":")" + repeated("a", 49) + R"("})",
         "main", invalid_request},
        {"a song id with '_'", "moderate_song", R"({"songId":"a_b","approve":true})", "main",
         invalid_request},
        {"a song id with a blank", "request_song_disc", R"({"songId":"a b","amount":1})", "main",
         invalid_request},
        {"withdrawal from another window", "withdraw_song", R"({"songId":""})", "x",
         window_rejected},
        {"a title of blanks only", "publish_song", publish("song.nbs", "   "), "main",
         invalid_request},
        {"a title of 49 characters", "publish_song", publish("song.nbs", repeated("Ж", 49)), "main",
         invalid_request},
        {"a description of 129 characters", "publish_song",
         publish("song.nbs", "t", repeated("d", 129)), "main", invalid_request},
        // Texts within their limits pass on to the file, which is missing here.
        {"a title of 48 letters (96 bytes) with blanks around", "publish_song",
         publish("missing.nbs", "  " + repeated("Ж", 48) + " "), "main", missing_file},
        {"a description of 128 letters (256 bytes)", "publish_song",
         publish("missing.nbs", "t", repeated("Ж", 128)), "main", missing_file},
        {"a description of 129 letters", "publish_song",
         publish("missing.nbs", "t", repeated("Ж", 129)), "main", invalid_request},
        {"a file name with a leading blank", "publish_song", publish(" song.nbs", "t"), "main",
         invalid_request},
        {"a file name that leaves the folder", "publish_song", publish("../song.nbs", "t"), "main",
         invalid_request},
        {"a missing file", "publish_song", publish("missing.nbs", "t"), "main", missing_file},
        {"a file that is not a song", "publish_song", publish("text.nbs", "t"), "main",
         "TMS-MUSIC-0003: file is not a Note Block Studio song"},
        {"publication from another window", "publish_song", publish("text.nbs", "t"), "other",
         window_rejected},
        {"a studio song id with an upper-case letter", "open_song_in_studio",
         open_in_studio("Song", sha), "main", invalid_request},
        {"a studio digest of 63 digits", "open_song_in_studio",
         open_in_studio("song", sha.substr(1)), "main", invalid_request},
        {"a studio digest with an upper-case digit", "open_song_in_studio",
         open_in_studio("song", "A" + sha.substr(1)), "main", invalid_request},
        {"a studio song from another window", "open_song_in_studio", open_in_studio("Song", sha),
         "x", window_rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The call is started without blocking, because a call that wrongly queued for the lock
        // could never finish while this thread holds it.
        auto answer = testing::start_call(context, c.command, c.arguments, c.window);
        // Answered, or caught queueing for the lock held above.
        tamsel::testing::eventually(
            [&] { return testing::is_ready(answer) || states.auth.operation.waiters() > 0; },
            "an answer, or a wait for the operation lock");
        if (!testing::is_ready(answer)) {
            ADD_FAILURE() << "the call waits for the operation lock";
            // Letting go of the lock allows the stuck call to finish, so its arguments and context
            // are no longer in use when the loop moves on. The lock is then taken again, since the
            // next case relies on it being held.
            busy.unlock();
            (void)testing::await(answer);
            busy = states.auth.operation.lock();
            continue;
        }
        const auto answered = testing::await(answer);
        ASSERT_FALSE(answered.has_value());
        EXPECT_EQ(answered.error(), c.error);
    }
}

#if TAMSEL_STAND_IN_TRANSPORT

// The key holds the path without a query: the library answer injected for "/api/v1/music/songs"
// also serves the request that carries limit and search parameters.
const devnet::RouteKey route(std::string_view method, std::string path) {
    return {std::string(method), apex, std::move(path)};
}

// The demo player; the music endpoints answer whatever a case injects, or the stand-in music API
// where a case adds it.
class MusicPlayer : public testing::SignedInPlayer {
public:
    MusicPlayer() : SignedInPlayer("test.music") {}

    // Leaves out the refresh and home requests that go ahead of a command, so five commands that
    // log 15 requests show five here.
    std::vector<devnet::Request> music_requests() const { return requests_besides_renewals(); }
};

// The digest is put into the address unchecked, so cases can also build addresses that must be
// refused.
std::string song_address(std::string_view sha256) {
    return "https://" + apex + "/api/v1/music/nbs/" + std::string(sha256);
}

// A card in the API's object form.
std::string card_json(std::string_view id, std::string_view sha256, std::string_view url) {
    // Digest and address are separate parameters so that a case can make them disagree. Nothing is
    // escaped, so the values must be plain text.
    return R"({"id":")" + std::string(id) +
           R"(","title":"Song","author":"demo","description":"","state":"review","version":1,)"
           R"("sha256":")" +
           std::string(sha256) + R"(","sourceSha256":"","url":")" + std::string(url) +
           R"(","durationSeconds":1.5,"noteCount":2,"layerCount":1,"byteSize":100,)"
           R"("usesExtendedRange":false,"onServer":false,"updatedAt":"2026-12-01T00:00:00Z",)"
           R"("publishedAt":null})";
}

// Has the accepted shape of a digest, 64 lower-case hexadecimal digits, without being computed
// from a file.
const std::string digest(64, 'a');

std::string good_card() {
    return card_json("song-1", digest, song_address(digest));
}

devnet::Answer json(int status, std::string body) {
    return devnet::Response::json(status, std::move(body));
}

// Assigning the header list replaces the one Response::json set up, so the given content type is
// the only one sent.
devnet::Answer typed(std::string content_type, std::string body) {
    devnet::Response response = devnet::Response::json(200, std::move(body));
    response.headers = {{"Content-Type", std::move(content_type)}};
    return response;
}

// Sets nothing but the status, for answers such as 204 that have no JSON body.
devnet::Answer empty(int status) {
    devnet::Response response;
    response.status = status;
    return response;
}

// Amounts outside 1 to 3 are brought into that range before sending: 0 goes out as 1 and 255 as 3.
// The search text loses its outer blanks, and the inner one is sent as "+".
TEST(MusicCommandsWire, EachCommandRenewsTheSessionThenSendsOneBearerRequest) {
    MusicPlayer player;
    player.sign_in();
    auto& server = player.server();
    const auto& services = player.services();
    server.inject(route("GET", "/api/v1/music/songs"), json(200, R"({"songs":[]})"));
    // The trailing 2 makes the answer serve both disc calls below; the moderation answer is
    // likewise used once to approve and once to reject.
    server.inject(route("POST", "/api/v1/music/songs/song-1/disc"), json(202, R"({"jobId":1})"), 2);
    server.inject(route("POST", "/api/v1/music/moderation/song-1"),
                  json(200, R"({"song":)" + good_card() + R"(,"warnings":[]})"), 2);

    ASSERT_TRUE(list_music_library(player.state(), "  Hello World  ", services).has_value());
    ASSERT_TRUE(request_song_disc(player.state(), "song-1", 0, services).has_value());
    ASSERT_TRUE(request_song_disc(player.state(), "song-1", 255, services).has_value());
    ASSERT_TRUE(moderate_song(player.state(), "song-1", true, services).has_value());
    ASSERT_TRUE(moderate_song(player.state(), "song-1", false, services).has_value());

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 15u);  // per command: refresh, home, then its own request
    // Positions 0, 3, 6, 9 and 12 are the refreshes and the one after each is the home request, so
    // no command reuses the renewal of the command before it.
    for (std::size_t i = 0; i < log.size(); i += 3) {
        EXPECT_EQ(log[i].path, devnet::refresh_path);
        EXPECT_EQ(log[i + 1].path, devnet::home_path);
    }
    const auto sent = player.music_requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].target, "/api/v1/music/songs?limit=50&search=Hello+World");
    EXPECT_EQ(sent[1].body, R"({"amount":1})");
    EXPECT_EQ(sent[2].body, R"({"amount":3})");
    EXPECT_EQ(sent[3].body, R"({"decision":"approve"})");
    EXPECT_EQ(sent[4].body, R"({"decision":"reject"})");
    for (const auto& request : sent) {
        ASSERT_NE(request.header("Authorization"), nullptr);
        // A renewal replaces the access token, so the earlier requests carried tokens the player
        // no longer holds. Just the last request can be compared with the current one; for the
        // others it is enough that the header is there.
        if (&request != &sent.back()) continue;
        // The token the last renewal installed.
        EXPECT_EQ(request.header("Authorization")->value, "Bearer " + player.access_token());
    }
    EXPECT_EQ(sent[1].header("Content-Type")->value, "application/json");
}

// Runs one command per case against one injected answer. All cases share a single signed-in
// player, so a case that damaged the session would be caught at its own end and not in a later
// one.
TEST(MusicCommandsWire, AnswersAreReadByTheirOwnRules) {
    MusicPlayer player;
    player.sign_in();
    auto& state = player.state();
    const auto& services = player.services();

    std::string fifty_cards;
    // Index 36, the 37th card, has a slash too many at the end of its address. One bad card among
    // 49 good ones must fail the whole list and not just be dropped from it.
    for (int i = 0; i < 50; ++i) {
        if (i > 0) fifty_cards += ',';
        fifty_cards +=
            i == 36 ? card_json("song-1", digest, song_address(digest) + "/") : good_card();
    }
    // Listing reads this path and withdrawal appends the song id to it.
    const std::string list_path = "/api/v1/account/songs";
    // The right length with one upper-case digit at the end, so nothing but the letter case can
    // cause the refusal.
    const std::string upper = std::string(63, 'a') + "A";
    // This id would be refused as a command argument because of its capitals and underscores. In
    // the now-playing answer it is accepted, while digest and address are still checked.
    const std::string playing = R"({"nowPlaying":{"songId":"Not_An_Id","title":"T","author":"a",)"
                                R"("sha256":")" +
                                digest + R"(","url":")" + song_address(digest) +
                                R"(","paused":true,"updatedAt":"x"}})";
    const auto now_playing = [&](std::string_view sha, std::string_view url) {
        return R"({"nowPlaying":{"songId":"s","title":"T","author":"a","sha256":")" +
               std::string(sha) + R"(","url":")" + std::string(url) +
               R"(","paused":false,"updatedAt":"x"}})";
    };

    enum class Command { List, Withdraw, Disc, Moderate, NowPlaying };
    struct Case {
        const char* what;
        Command command;
        devnet::Answer answer;
        std::string_view error;  // empty: success
    };
    // The same status can mean different things: 403 is an invalid request for the list, the disc
    // and the song now playing, but an invalid answer for a withdrawal, whose one accepted status
    // here is 204. The size limit is inclusive: {"songs":[]} takes 12 bytes, so padding with
    // 65,536 - 12 blanks lands exactly on the limit and one more blank exceeds it. A missing
    // nowPlaying key is accepted just like null.
    const Case cases[] = {
        {"list: a JSON type with parameters", Command::List,
         typed("Application/JSON; charset=UTF-8", R"({"songs":[]})"), ""},
        {"list: 201", Command::List, json(201, "{\"songs\":[" + good_card() + "]}"), ""},
        {"list: text/plain", Command::List, typed("text/plain", R"({"songs":[]})"), invalid_answer},
        {"list: 204", Command::List, empty(204), invalid_answer},
        {"list: 302 not followed", Command::List,
         devnet::Response::redirect("https://" + apex + "/api/v1/account/songs"), invalid_answer},
        {"list: 400", Command::List, json(400, "{}"), invalid_request},
        {"list: 403", Command::List, json(403, "{}"), invalid_request},
        {"list: 401", Command::List, json(401, "{}"), unauthorized},
        {"list: 404", Command::List, json(404, "{}"), invalid_answer},
        {"list: 503", Command::List, json(503, "{}"), unavailable},
        {"list: the 37th of 50 cards", Command::List,
         json(200, "{\"songs\":[" + fifty_cards + "]}"), invalid_answer},
        {"list: exactly 65,536 bytes", Command::List,
         json(200, R"({"songs":[]})" + std::string(65'536 - 12, ' ')), ""},
        {"list: 65,537 bytes", Command::List,
         json(200, R"({"songs":[]})" + std::string(65'537 - 12, ' ')), invalid_answer},
        {"withdraw: 204", Command::Withdraw, empty(204), ""},
        {"withdraw: 200", Command::Withdraw, json(200, "{}"), invalid_answer},
        {"withdraw: 202", Command::Withdraw, empty(202), invalid_answer},
        {"withdraw: 400", Command::Withdraw, json(400, "{}"), invalid_request},
        {"withdraw: 403", Command::Withdraw, json(403, "{}"), invalid_answer},
        {"withdraw: 404", Command::Withdraw, json(404, "{}"), invalid_answer},
        {"withdraw: 401", Command::Withdraw, json(401, "{}"), unauthorized},
        {"disc: 202 with a job", Command::Disc, json(202, R"({"jobId":17})"), ""},
        {"disc: a second key", Command::Disc, json(200, R"({"jobId":17,"queue":1})"),
         invalid_answer},
        {"disc: a negative job", Command::Disc, json(200, R"({"jobId":-1})"), invalid_answer},
        {"disc: 204 without a body", Command::Disc, empty(204), invalid_answer},
        {"disc: 403", Command::Disc, json(403, "{}"), invalid_request},
        {"moderate: a card with warnings", Command::Moderate,
         json(200, R"({"song":)" + good_card() + R"(,"warnings":["loud"]})"), ""},
        {"moderate: a card at another address", Command::Moderate,
         json(200, R"({"song":)" + card_json("song-1", digest, song_address(upper)) +
                       R"(,"warnings":[]})"),
         invalid_answer},
        {"moderate: 404", Command::Moderate, json(404, "{}"), invalid_answer},
        {"moderate: 401", Command::Moderate, json(401, "{}"), unauthorized},
        {"now playing: null", Command::NowPlaying, json(200, R"({"nowPlaying":null})"), ""},
        {"now playing: no key", Command::NowPlaying, json(200, "{}"), ""},
        {"now playing: a song, its id unchecked", Command::NowPlaying, json(200, playing), ""},
        {"now playing: trailing blanks", Command::NowPlaying, json(200, playing + " \r\n"), ""},
        {"now playing: trailing text", Command::NowPlaying, json(200, playing + "x"),
         invalid_answer},
        {"now playing: an upper-case digest", Command::NowPlaying,
         json(200, now_playing(upper, song_address(upper))), invalid_answer},
        {"now playing: another host", Command::NowPlaying,
         json(200, now_playing(digest, "https://cdn." + apex + "/api/v1/music/nbs/" + digest)),
         invalid_answer},
        {"now playing: a trailing slash", Command::NowPlaying,
         json(200, now_playing(digest, song_address(digest) + "/")), invalid_answer},
        {"now playing: text/json", Command::NowPlaying, typed("text/json", "{}"), invalid_answer},
        {"now playing: 204", Command::NowPlaying, empty(204), invalid_answer},
        {"now playing: 404", Command::NowPlaying, json(404, "{}"), invalid_answer},
        {"now playing: 403", Command::NowPlaying, json(403, "{}"), invalid_request},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Generic because the commands return different result types. Success leaves `error`
        // empty, which is what a case with an empty expected error asks for.
        const auto note = [&](const auto& result) {
            if (!result) error = result.error().to_string();
        };
        switch (c.command) {
            case Command::List:
                player.server().inject(route("GET", list_path), c.answer);
                note(list_my_songs(state, services));
                break;
            case Command::Withdraw:
                player.server().inject(route("DELETE", list_path + "/song-1"), c.answer);
                note(withdraw_song(state, "song-1", services));
                break;
            case Command::Disc:
                player.server().inject(route("POST", "/api/v1/music/songs/song-1/disc"), c.answer);
                note(request_song_disc(state, "song-1", 2, services));
                break;
            case Command::Moderate: {
                player.server().inject(route("POST", "/api/v1/music/moderation/song-1"), c.answer);
                const auto card = moderate_song(state, "song-1", true, services);
                note(card);
                // The card exists only in the cases that expect success, so its id is looked at
                // under this condition.
                if (card) {
                    EXPECT_EQ(card->id, "song-1");
                }
                break;
            }
            case Command::NowPlaying: {
                player.server().inject(route("GET", "/api/v1/music/now-playing"), c.answer);
                const auto song = get_now_playing(state, services);
                note(song);
                // Two layers are tested: the call succeeded, and a song is playing. An answer of
                // null passes the first and stops at the second.
                if (song && *song) {
                    EXPECT_EQ((*song)->url, song_address(digest));
                }
                break;
            }
        }
        EXPECT_EQ(error, c.error);
        // Without this, an answer that a command did not fetch would stay queued and be served to
        // the next case on the same route.
        player.server().clear_injected();
        // A refused music request, a 401 included, leaves the session as it was.
        ASSERT_TRUE(player.signed_in());
    }
    // Exactly one music request per case. A followed redirect or a retry after a 503 would raise
    // the count.
    EXPECT_EQ(player.music_requests().size(), std::size(cases));
}

// A 401 means something else here than in the table above: on the renewal it ends the session, on
// a music request it does not.
TEST(MusicCommandsWire, ARefusedRenewalSignsThePlayerOutAndSendsNothing) {
    MusicPlayer player;
    player.sign_in();
    player.server().inject(route("POST", std::string(devnet::refresh_path)), json(401, "{}"));
    const auto listed = list_songs_for_review(player.state(), player.services());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().to_string(), unauthorized);
    EXPECT_FALSE(player.signed_in());
    // The renewal comes first, so its failure stops the command before the review list is
    // requested.
    EXPECT_TRUE(player.music_requests().empty());
}

TEST(MusicCommandsWire, TwoCommandsRunOneAfterTheOther) {
    MusicPlayer player;
    player.sign_in();
    auto& server = player.server();
    std::promise<void> release;
    // A shared future can be copied, so the handler can hold its own copy while the promise stays
    // with the test.
    std::shared_future<void> released = release.get_future().share();
    server.inject(route("GET", "/api/v1/account/songs"), [released](const devnet::Request&) {
        // The wait is bounded so that a test that never reaches the release gets a 500 after the
        // limit and does not leave the server's handler hanging.
        if (released.wait_for(tamsel::testing::safety_limit) != std::future_status::ready) {
            return devnet::Answer(devnet::Response::json(500, "{}"));
        }
        return devnet::Answer(devnet::Response::json(200, R"({"songs":[]})"));
    });
    server.inject(route("GET", "/api/v1/music/moderation"), json(200, R"({"songs":[]})"));

    // std::launch::async gives the command its own thread. A deferred call would not start before
    // get(), and the wait below would never see its request.
    auto first = std::async(std::launch::async,
                            [&] { return list_my_songs(player.state(), player.services()); });
    // Starting the second command after this point settles the order: the first one already holds
    // the lock, as its request is out.
    tamsel::testing::eventually([&] { return player.music_requests().size() == 1; },
                                "the first command's request");
    auto second = std::async(std::launch::async, [&] {
        return list_songs_for_review(player.state(), player.services());
    });
    tamsel::testing::eventually([&] { return player.state().operation.waiters() == 1; },
                                "the second command waiting for the operation lock");
    // The second command has not renewed the session while the first one's answer is out.
    EXPECT_EQ(server.requests().size(), 3u);
    release.set_value();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].path, "/api/v1/account/songs");
    // The second refresh follows the first command's own request at index 2, so the two groups of
    // three do not interleave.
    EXPECT_EQ(log[3].path, devnet::refresh_path);
    EXPECT_EQ(log[5].path, "/api/v1/music/moderation");
}

TEST(MusicCommandsWire, PublishingReadsTheSongFolderAndSendsTheTrimmedTexts) {
    tamsel::testing::TempDir data_home;
    testing::ScratchShell shell(data_home.path());
    MusicPlayer player;
    player.sign_in();
    // Version 4 here and version 5 in the last test, so both are published at least once.
    const auto bytes = song_file(4);
    write_file(songs_folder(data_home.path()) / "Моя песня.nbs", bytes);
    // Computed from the bytes on disk, so the injected card describes the very song that is sent.
    const std::string sha = core::sha256_hex(bytes).value();
    player.server().inject(route("POST", "/api/v1/account/songs"),
                           json(201, R"({"song":)" + card_json("song-9", sha, song_address(sha)) +
                                         R"(,"warnings":["extended-range","duplicate-content"]})"));

    // The outer blanks of the title go, but the double blank inside it stays, as does the line
    // break in the description. The file name is not ASCII and contains a blank, which the folder
    // lookup must handle.
    const auto published = publish_song(shell, player.state(), "Моя песня.nbs", "  Two  words  ",
                                        "line one\nline two", player.services());
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
    EXPECT_EQ(published->song.sha256, sha);
    EXPECT_EQ(published->warnings,
              (std::vector<std::string>{"extended-range", "duplicate-content"}));

    const auto sent = player.music_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole body pins the key order, the escaped line break and the Base64 text of
    // the unchanged file.
    EXPECT_EQ(sent[0].body, R"({"title":"Two  words","description":"line one\nline two",)"
                            R"("nbsBase64":")" +
                                core::base64_encode(bytes) + R"("})");

    // An answer whose card is at another address fails, though the API has taken the song.
    player.server().inject(
        route("POST", "/api/v1/account/songs"),
        json(200, R"({"song":)" + card_json("song-9", sha, song_address(digest)) +
                      R"(,"warnings":[]})"));
    const auto refused =
        publish_song(shell, player.state(), "Моя песня.nbs", "t", "", player.services());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), invalid_answer);
}

// The whole road against the stand-in music API: the library and a search, a publication from
// the songs folder, the review that only a moderator may see and decide, a disc order, the song
// now playing and a withdrawal.
TEST(MusicCommandsWire, AgainstTheStandInMusicApi) {
    tamsel::testing::TempDir data_home;
    testing::ScratchShell shell(data_home.path());
    MusicPlayer player;
    // The returned handle lets the test look at what the API holds and change the song now playing
    // without going through a command.
    const auto music = devnet::add_music_routes(player.server(), player.accounts());
    player.sign_in();
    auto& state = player.state();
    const auto& services = player.services();

    const auto library = list_music_library(state, "", services);
    ASSERT_TRUE(library.has_value()) << library.error().to_string();
    ASSERT_FALSE(library->empty());
    for (const auto& card : *library) EXPECT_EQ(card.state, music::SongState::Published);
    // The search is trimmed and ignores case beyond ASCII: "КОЛЫБ" finds "Колыбельная".
    const auto found = list_music_library(state, "  КОЛЫБ ", services);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).title, "Колыбельная");

    const auto bytes = song_file(5);
    write_file(songs_folder(data_home.path()) / "first.nbs", bytes);
    const auto published = publish_song(shell, state, "first.nbs", " First song ", "", services);
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
    // A reference into `published`, which must therefore stay alive and unchanged to the end of
    // the test.
    const music::SongCard& mine = published->song;
    EXPECT_EQ(mine.title, "First song");
    EXPECT_EQ(mine.author, "demo");
    EXPECT_EQ(mine.state, music::SongState::Review);
    EXPECT_EQ(mine.sha256, core::sha256_hex(bytes).value());
    // Compares the stored bytes themselves, so the upload survived Base64 encoding and decoding
    // unaltered.
    EXPECT_EQ(music->song_file(mine.sha256), std::string(bytes.begin(), bytes.end()));
    const auto own = list_my_songs(state, services);
    ASSERT_TRUE(own.has_value()) << own.error().to_string();
    ASSERT_EQ(own->size(), 1u);
    // Full equality: the card returned by publishing and the one listed afterwards must agree in
    // all compared fields.
    EXPECT_EQ(own->at(0), mine);

    // The API decides who reviews: the player is refused, the moderator sees the song.
    const auto not_mine = list_songs_for_review(state, services);
    ASSERT_FALSE(not_mine.has_value());
    EXPECT_EQ(not_mine.error().to_string(), invalid_request);
    // The moderator gets a separate store and entry name, so signing in does not replace the
    // player's refresh token.
    tamsel::testing::MemoryCredentialStore moderator_store;
    const SessionServices moderator_services{
        [] { return api::build_api_client(); },
        credentials::RefreshTokenStore(moderator_store, "test.music.moderator")};
    // A second session state with its own operation lock, so the two accounts can take turns in
    // one test without affecting each other.
    AuthState moderator;
    ASSERT_TRUE(login_local(moderator,
                            api::LoginLocalRequest{"note_keeper",
                                                   core::SecretString::copy_of("demo-password-2")},
                            moderator_services)
                    .has_value());
    const auto queue = list_songs_for_review(moderator, moderator_services);
    ASSERT_TRUE(queue.has_value()) << queue.error().to_string();
    EXPECT_TRUE(std::ranges::any_of(*queue, [&](const auto& card) { return card.id == mine.id; }));
    const auto approved = moderate_song(moderator, mine.id, true, moderator_services);
    ASSERT_TRUE(approved.has_value()) << approved.error().to_string();
    EXPECT_EQ(approved->state, music::SongState::Published);
    EXPECT_TRUE(approved->publishedAt.has_value());
    // A decision is final: the song was published a moment ago, so even a moderator cannot reject
    // it now.
    const auto again = moderate_song(moderator, mine.id, false, moderator_services);
    ASSERT_FALSE(again.has_value());  // no longer in review: 409
    EXPECT_EQ(again.error().to_string(), invalid_answer);

    // The same library call shows published songs only, so finding the song confirms that the
    // approval took effect for the player too.
    const auto searched = list_music_library(state, "First", services);
    ASSERT_TRUE(searched.has_value()) << searched.error().to_string();
    ASSERT_EQ(searched->size(), 1u);
    EXPECT_EQ(searched->at(0).id, mine.id);

    ASSERT_TRUE(request_song_disc(state, mine.id, 7, services).has_value());
    const auto jobs = music->disc_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].song_id, mine.id);
    EXPECT_EQ(jobs[0].username, "demo");
    // The 7 requested above was reduced to the upper limit of 3 before it was sent.
    EXPECT_EQ(jobs[0].amount, 3u);

    const auto playing = get_now_playing(state, services);
    ASSERT_TRUE(playing.has_value()) << playing.error().to_string();
    ASSERT_TRUE(playing->has_value());
    ASSERT_TRUE(music->set_now_playing(mine.id, true));
    const auto now_mine = get_now_playing(state, services);
    ASSERT_TRUE(now_mine.has_value() && now_mine->has_value());
    EXPECT_EQ((*now_mine)->songId, mine.id);
    EXPECT_TRUE((*now_mine)->paused);
    // Clearing the song must give a successful call with no song in it, not an error.
    ASSERT_TRUE(music->set_now_playing(std::nullopt));
    const auto silence = get_now_playing(state, services);
    ASSERT_TRUE(silence.has_value()) << silence.error().to_string();
    EXPECT_FALSE(silence->has_value());

    ASSERT_TRUE(withdraw_song(state, mine.id, services).has_value());
    // The API keeps the record and marks it withdrawn, so it can still be looked up here.
    EXPECT_EQ(music->song(mine.id)->state, devnet::SongState::withdrawn);
    // A repeated withdrawal is not treated as success; the 404 becomes an invalid-answer error, as
    // in the table of answers above.
    const auto twice = withdraw_song(state, mine.id, services);
    ASSERT_FALSE(twice.has_value());  // 404
    EXPECT_EQ(twice.error().to_string(), invalid_answer);
    EXPECT_TRUE(player.signed_in());
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::commands
