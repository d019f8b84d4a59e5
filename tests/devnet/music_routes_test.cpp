#include "devnet/music_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/stand_in_network.hpp"
#include "net/url.hpp"
#include "support/nbs_file.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using tamsel::testing::NbsNote;
using tamsel::testing::NbsSong;
using tamsel::testing::read_nbs_summary;
using tamsel::testing::write_nbs;

// Compared as a list with keys_of, so a card must have exactly these members in this order.
const std::vector<std::string> card_keys = {"id",         "title",
                                            "author",     "description",
                                            "state",      "version",
                                            "sha256",     "sourceSha256",
                                            "url",        "durationSeconds",
                                            "noteCount",  "layerCount",
                                            "byteSize",   "usesExtendedRange",
                                            "onServer",   "updatedAt",
                                            "publishedAt"};

// A card's file address is this prefix followed by the file's digest; one test also cuts the
// digest back out of it.
const std::string file_url_prefix = "https://localhost/api/v1/music/nbs/";

// Throws if the handler answered with another alternative of the variant, which fails the test at
// that point.
Response answer_of(const Answer& answer) {
    return std::get<Response>(answer);
}

// Text that does not parse records a failure and yields a default value, so the caller can go on.
core::JsonValue json_of(const Response& response) {
    auto parsed = core::parse_json(response.body);
    EXPECT_TRUE(parsed) << response.body;
    return parsed ? std::move(*parsed) : core::JsonValue{};
}

// Keeps the members' order. Anything but an object gives an empty list, so comparing it with the
// expected keys fails before any member is read.
std::vector<std::string> keys_of(const core::JsonValue& value) {
    std::vector<std::string> keys;
    if (!value.is_object()) return keys;
    for (const auto& member : value.as_object()) keys.push_back(member.key);
    return keys;
}

// Checks the shape and not the calendar: "2026-01-06T09:00:00Z" passes, and so would a month 13.
// The length is bounded before the regex runs, and the static pattern is built once.
bool is_iso_time(const core::JsonValue& value) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    return value.is_string() && value.as_string().size() <= 64 &&
           std::regex_match(value.as_string(), form);
}

// Accepts a null pointer, so a missing member simply fails. The type check rules out negative and
// fractional numbers, and the largest value allowed is 4294967295.
bool is_u32(const core::JsonValue* value) {
    return value != nullptr && value->type() == core::JsonValue::Type::Unsigned &&
           value->as_unsigned() <= std::numeric_limits<std::uint32_t>::max();
}

// Counts code points, not bytes: 48 Cyrillic letters take 96 bytes and still fit a limit of 48.
// Text for which no count can be made does not fit.
bool fits_code_points(const core::JsonValue* value, std::size_t max) {
    if (value == nullptr || !value->is_string()) return false;
    const auto count = core::utf8_code_point_count(value->as_string());
    return count && *count <= max;
}

// A JSON number of any lexeme as a double ("0" reads as an unsigned integer).
double number_of(const core::JsonValue* value) {
    // A missing or non-numeric member becomes -1, which none of the expected values equals, so the
    // comparison fails.
    if (value == nullptr) return -1;
    switch (value->type()) {
        case core::JsonValue::Type::Unsigned:
            return static_cast<double>(value->as_unsigned());
        case core::JsonValue::Type::Signed:
            return static_cast<double>(value->as_signed());
        case core::JsonValue::Type::Double:
            return value->as_double();
        default:
            return -1;
    }
}

// Empty text passes, so callers test the length as well.
bool only_of(std::string_view text, std::string_view alphabet) {
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// Every rule a card keeps, as the launcher checks it.
void expect_card(const core::JsonValue& card) {
    // Checked first because the lines below dereference members without asking whether they exist.
    // A failed ASSERT leaves this function only, so callers that read on check the keys again
    // themselves.
    ASSERT_EQ(keys_of(card), card_keys);
    const auto& id = card.find("id")->as_string();
    // Lengths here are in bytes, which equals characters for the allowed ASCII letters.
    EXPECT_TRUE(!id.empty() && id.size() <= 48 &&
                only_of(id, "-0123456789abcdefghijklmnopqrstuvwxyz"))
        << id;
    EXPECT_TRUE(fits_code_points(card.find("title"), 48));
    const auto& author = card.find("author")->as_string();
    EXPECT_TRUE(author.size() >= 3 && author.size() <= 16 &&
                only_of(author, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"))
        << author;
    EXPECT_TRUE(fits_code_points(card.find("description"), 128));
    const std::set<std::string> states = {"review", "published", "rejected", "withdrawn"};
    EXPECT_TRUE(states.contains(card.find("state")->as_string()));
    EXPECT_TRUE(is_u32(card.find("version")));
    const auto& sha256 = card.find("sha256")->as_string();
    EXPECT_TRUE(sha256.size() == 64 && only_of(sha256, "0123456789abcdef")) << sha256;
    EXPECT_TRUE(card.find("sourceSha256")->is_string());
    // The address is tied to the digest, so a card cannot point at another file.
    EXPECT_EQ(card.find("url")->as_string(), file_url_prefix + sha256);
    EXPECT_TRUE(card.find("durationSeconds")->is_number());
    EXPECT_TRUE(is_u32(card.find("noteCount")));
    EXPECT_TRUE(is_u32(card.find("layerCount")));
    EXPECT_TRUE(is_u32(card.find("byteSize")));
    EXPECT_TRUE(card.find("usesExtendedRange")->is_bool());
    EXPECT_TRUE(card.find("onServer")->is_bool());
    EXPECT_TRUE(is_iso_time(*card.find("updatedAt")));
    // The member is there even for an unpublished song, holding null, since the key list above
    // requires it.
    const auto* published = card.find("publishedAt");
    EXPECT_TRUE(published->is_null() || is_iso_time(*published));
}

// What a {"nowPlaying": …} answer names (a JSON null when nothing plays), the answer checked.
core::JsonValue now_playing_of(const Answer& answer) {
    const Response response = answer_of(answer);
    EXPECT_EQ(response.status, 200) << response.body;
    const auto body = json_of(response);
    // The answer has this one member and nothing else.
    EXPECT_EQ(keys_of(body), std::vector<std::string>{"nowPlaying"});
    const auto* playing = body.find("nowPlaying");
    // An absent member turns into a string, so a test that expects null cannot mistake it for
    // "nothing is playing".
    return playing != nullptr ? *playing : core::JsonValue("missing");
}

// The ids of a {"songs":[card]} answer, each card checked.
std::vector<std::string> song_ids(const Answer& answer) {
    // Keeps the answer's order, which the tests rely on to check the sorting.
    const Response response = answer_of(answer);
    EXPECT_EQ(response.status, 200) << response.body;
    const auto body = json_of(response);
    EXPECT_EQ(keys_of(body), std::vector<std::string>{"songs"});
    std::vector<std::string> ids;
    const auto* songs = body.find("songs");
    if (songs == nullptr || !songs->is_array()) return ids;
    for (const auto& card : songs->as_array()) {
        // If the card's keys are wrong, this returns early with the failure recorded. That is why
        // the id is looked up again with care before it is taken.
        expect_card(card);
        if (card.is_object() && card.find("id") != nullptr)
            ids.push_back(card.find("id")->as_string());
    }
    return ids;
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    return core::base64_encode(std::span(bytes));
}

std::string sha256_of(const std::vector<std::uint8_t>& bytes) {
    return core::sha256_hex(std::span(bytes)).value();
}

// Goes through the JSON writer, so titles with tabs, line breaks or other characters that need
// escaping still make a valid body. The base64 text is passed on as given, which lets tests send
// broken encodings.
std::string upload_body(std::string_view title, std::string_view description,
                        std::string_view base64) {
    return core::write_json_compact(core::JsonValue(core::JsonObject{
                                        {"title", title},
                                        {"description", description},
                                        {"nbsBase64", base64},
                                    }))
        .value();
}

// The fields not set here keep the defaults of NbsNote.
NbsNote note(std::uint16_t tick, std::uint8_t key) {
    NbsNote made;
    made.tick = tick;
    made.key = key;
    return made;
}

// A playable song of `version` with one note per key, a tick apart.
std::vector<std::uint8_t> song_file(std::uint8_t version, std::vector<std::uint8_t> keys) {
    NbsSong song;
    song.version = version;
    // The tempo is in hundredths of a tick per second, so 1000 means 10 ticks per second.
    song.tempo = 1000;
    song.layer_count = 2;
    // The index serves as the tick: keys 30, 45 and 60 land on ticks 0, 1 and 2, making a song of
    // 3 ticks, or 0.3 seconds.
    for (std::size_t index = 0; index < keys.size(); ++index)
        song.notes.push_back(note(static_cast<std::uint16_t>(index), keys[index]));
    return write_nbs(song);
}

// `size` bytes that open like a version 5 song and then hold only zeros.
std::vector<std::uint8_t> sized_file(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    // The third byte carries the version, and the two zeros before it mark the newer layout. The
    // guard keeps tiny sizes from writing out of bounds.
    if (size >= 3) bytes[2] = 5;
    return bytes;
}

// The 64 bytes lie well within the size limits, so the three header bytes alone decide the
// outcome.
std::vector<std::uint8_t> with_header(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    auto bytes = sized_file(64);
    bytes[0] = b0;
    bytes[1] = b1;
    bytes[2] = b2;
    return bytes;
}

// GoogleTest builds a new fixture for each test, so each starts with the seeded songs and two live
// tokens, and changes do not carry over.
class MusicRoutes : public ::testing::Test {
protected:
    MusicRoutes()
        : accounts_(std::make_shared<AccountDirectory>()),
          music_(std::make_unique<MusicDirectory>(accounts_)) {
        // In the default directory "demo" is an ordinary player and "note_keeper" also reviews
        // songs; the tests for 403 depend on this difference.
        demo_ = sign_in("demo", "demo-password-1");
        keeper_ = sign_in("note_keeper", "demo-password-2");
    }

    // Returns an empty string when the answer has no token. Requests built with it would carry no
    // Authorization header, so later checks would fail with 401.
    std::string sign_in(std::string_view username, std::string_view password) {
        Request login;
        login.method = "POST";
        login.host = std::string(api_host);
        login.headers.push_back({"Content-Type", "application/json"});
        login.body = "{\"username\":\"" + std::string(username) + "\",\"password\":\"" +
                     std::string(password) + "\"}";
        const Response answer = answer_of(accounts_->login(login));
        EXPECT_EQ(answer.status, 200);
        const auto session = json_of(answer);
        const auto* token = session.find("accessToken");
        return token != nullptr && token->is_string() ? token->as_string() : std::string();
    }

    // A request carrying `token` (none when empty), with a JSON body when one is given.
    static Request as(std::string_view token, std::string method = "GET", std::string body = {},
                      std::string content_type = "application/json") {
        Request request;
        request.method = std::move(method);
        request.host = std::string(api_host);
        if (!token.empty())
            request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
        // Without a body no Content-Type is sent, whatever the argument says; an empty argument
        // leaves it out even with a body.
        if (!content_type.empty() && !body.empty())
            request.headers.push_back({"Content-Type", std::move(content_type)});
        request.body = std::move(body);
        return request;
    }

    // The handlers are called without the router, so the id that it would take from the path is
    // set here.
    static Request for_song(Request request, std::string_view id) {
        request.params = {{"id", std::string(id)}};
        return request;
    }

    // Takes the raw query, without a question mark and already percent-encoded. It expects status
    // 200 and checks every card on the way.
    std::vector<std::string> library(std::string query) {
        Request request = as(demo_);
        request.query = std::move(query);
        return song_ids(music_->library(request));
    }

    // For queries that should be refused, where library() would record a failure over the status.
    int library_status(std::string query) {
        Request request = as(demo_);
        request.query = std::move(query);
        return answer_of(music_->library(request)).status;
    }

    // Publishes as the player holding `token`; the answer's card and warnings.
    std::pair<core::JsonValue, std::vector<std::string>> publish(
        std::string_view token, const std::vector<std::uint8_t>& file,
        std::string_view title = "A song", std::string_view description = "") {
        const Response answer = answer_of(
            music_->publish(as(token, "POST", upload_body(title, description, base64_of(file)))));
        EXPECT_EQ(answer.status, 201) << answer.body;
        const auto body = json_of(answer);
        // Both members are present in every accepted upload, with an empty array when there is
        // nothing to warn about.
        EXPECT_EQ(keys_of(body), (std::vector<std::string>{"song", "warnings"}));
        std::vector<std::string> warnings;
        if (const auto* words = body.find("warnings"); words != nullptr && words->is_array()) {
            for (const auto& word : words->as_array()) warnings.push_back(word.as_string());
        }
        const auto* card = body.find("song");
        // Without a card there is nothing to check; the key comparison above has already failed
        // the test.
        if (card == nullptr) return {core::JsonValue{}, warnings};
        expect_card(*card);
        return {*card, warnings};
    }

    // Uploads the same one-note file each time, so later calls are duplicates by content. They
    // still make songs of their own, and the warning is dropped here.
    std::string publish_id(std::string_view token, std::string_view title) {
        const auto card = publish(token, song_file(5, {45}), title).first;
        return card.find("id") != nullptr ? card.find("id")->as_string() : std::string();
    }

    int moderate(std::string_view token, std::string_view id, std::string body) {
        return answer_of(music_->moderate(for_song(as(token, "POST", std::move(body)), id))).status;
    }

    // Declared before the music directory, whose constructor receives it. Tests that build a
    // second directory pass it on, so the same tokens work there.
    std::shared_ptr<AccountDirectory> accounts_;
    std::unique_ptr<MusicDirectory> music_;
    // Access tokens of "demo" and "note_keeper".
    std::string demo_;
    std::string keeper_;
};

// Pins down the starting state on which the other tests build: the lists, their order, and cards
// that agree with the files behind them.
TEST_F(MusicRoutes, AFreshNetworkHasSongsInEveryList) {
    // Published songs, newest first. The song in review is missing here but appears in its
    // author's own list and in the review queue.
    EXPECT_EQ(library("limit=50"),
              (std::vector<std::string>{"seed-rain-on-glass", "seed-copper-march",
                                        "seed-kolybelnaya", "seed-morning-bells"}));
    EXPECT_EQ(song_ids(music_->own_songs(as(keeper_))),
              (std::vector<std::string>{"seed-night-garden", "seed-rain-on-glass",
                                        "seed-morning-bells"}));
    EXPECT_EQ(song_ids(music_->own_songs(as(demo_))), std::vector<std::string>{});
    EXPECT_EQ(song_ids(music_->review_queue(as(keeper_))),
              std::vector<std::string>{"seed-night-garden"});

    // The seeded files are real songs of three versions, described as their cards say.
    std::set<int> versions;
    bool extended = false;
    for (const char* id : {"seed-morning-bells", "seed-kolybelnaya", "seed-copper-march",
                           "seed-rain-on-glass", "seed-night-garden"}) {
        SCOPED_TRACE(id);
        const auto song = music_->song(id);
        ASSERT_TRUE(song);
        const auto file = music_->song_file(song->sha256);
        ASSERT_TRUE(file);
        const std::vector<std::uint8_t> bytes(file->begin(), file->end());
        // The file is looked up by the card's digest, so this proves that the stored bytes really
        // have it.
        EXPECT_EQ(sha256_of(bytes), song->sha256);
        const auto summary = read_nbs_summary(bytes);
        ASSERT_TRUE(summary);
        versions.insert(summary->version);
        extended = extended || song->uses_extended_range;
        // The card's figures are compared with a summary read independently from the file by the
        // test support code.
        EXPECT_EQ(song->note_count, summary->note_count);
        EXPECT_GT(song->note_count, 0u);
        EXPECT_EQ(song->layer_count, summary->layer_count);
        EXPECT_EQ(song->byte_size, bytes.size());
        EXPECT_EQ(song->uses_extended_range, summary->uses_extended_range);
        EXPECT_DOUBLE_EQ(song->duration_seconds, summary->duration_seconds);
        EXPECT_GT(song->duration_seconds, 0.0);
        // Among the seeded songs, being on the server and having a publication time both go with
        // the published state and no other.
        EXPECT_EQ(song->on_server, song->state == SongState::published);
        EXPECT_EQ(song->published_at.has_value(), song->state == SongState::published);
    }
    // Collected over the loop: the seeds must cover all three accepted file versions, and at least
    // one must use notes outside the game's range.
    EXPECT_EQ(versions, (std::set<int>{3, 4, 5}));
    EXPECT_TRUE(extended);
    EXPECT_EQ(music_->song("seed-kolybelnaya")->title, "Колыбельная");

    // With seeding off, the same account's token works but finds an empty library and nothing
    // playing.
    MusicDirectory empty(accounts_, MusicOptions{.seed = false});
    EXPECT_EQ(song_ids(empty.library([&] {
                  Request request = as(demo_);
                  request.query = "limit=50";
                  return request;
              }())),
              std::vector<std::string>{});
    EXPECT_TRUE(now_playing_of(empty.now_playing(as(demo_))).is_null());
}

// Sends otherwise valid requests, so the missing or unknown token is the reason for each 401.
// Files are the exception, open to anyone who has the digest.
TEST_F(MusicRoutes, EveryRouteButTheFilesWantsALiveToken) {
    const std::string seeded = music_->song("seed-morning-bells")->sha256;
    // The empty token sends no Authorization header at all; the other one sends a header that
    // names no session.
    for (const std::string token : {"", "not-a-token"}) {
        SCOPED_TRACE(token);
        Request library = as(token);
        library.query = "limit=5";
        EXPECT_EQ(answer_of(music_->library(library)).status, 401);
        EXPECT_EQ(answer_of(music_->own_songs(as(token))).status, 401);
        EXPECT_EQ(
            answer_of(music_->publish(
                          as(token, "POST", upload_body("x", "", base64_of(song_file(5, {45}))))))
                .status,
            401);
        EXPECT_EQ(
            answer_of(music_->withdraw(for_song(as(token, "DELETE"), "seed-morning-bells"))).status,
            401);
        EXPECT_EQ(answer_of(music_->order_disc(for_song(as(token, "POST", R"({"amount":1})"),
                                                        "seed-morning-bells")))
                      .status,
                  401);
        EXPECT_EQ(answer_of(music_->review_queue(as(token))).status, 401);
        EXPECT_EQ(moderate(token, "seed-night-garden", R"({"decision":"approve"})"), 401);
        EXPECT_EQ(answer_of(music_->now_playing(as(token))).status, 401);
        Request file = as(token);
        file.params = {{"sha", seeded}};
        EXPECT_EQ(answer_of(music_->file(file)).status, 200);
    }
    // Nothing a refused request asked for happened.
    EXPECT_EQ(music_->song("seed-morning-bells")->state, SongState::published);
    // The approval and the disc order would both have succeeded with a moderator's token, so the
    // unchanged state shows the refusal came before any effect.
    EXPECT_EQ(music_->song("seed-night-garden")->state, SongState::review);
    EXPECT_TRUE(music_->disc_jobs().empty());
}

// Runs accepted and refused uploads against one directory and counts what was stored, so a refusal
// that left a song behind would show at the end.
TEST_F(MusicRoutes, PublishingChecksEveryPartOfTheUpload) {
    const std::string song = base64_of(song_file(5, {45, 47}));
    const auto body = [&](std::string_view title, std::string_view description = "") {
        return upload_body(title, description, song);
    };
    const auto file_body = [](const std::vector<std::uint8_t>& bytes) {
        return upload_body("Sized", "", base64_of(bytes));
    };
    // Each of these letters takes two bytes in UTF-8, so 48 letters are 96 bytes. A limit counted
    // in bytes would refuse them.
    std::string cyrillic_48;
    for (int letter = 0; letter < 48; ++letter) cyrillic_48 += "Ж";
    std::string cyrillic_128;
    for (int letter = 0; letter < 128; ++letter) cyrillic_128 += "ё";
    const std::string ascii_48(48, 'x');

    // 17 bytes: the text ends in one "=", and its last letter holds two unused bits.
    const std::string seventeen = base64_of(sized_file(17));
    // 17 bytes are five groups of three and two over; those two need three letters and one "=", 24
    // characters in all. The zero bytes encode as "A".
    ASSERT_EQ(seventeen.substr(seventeen.size() - 4), "AAA=");
    // "B" stands for 1, which sets the lowest of the unused bits. A lenient decoder would return
    // the same bytes, but just one spelling of a file is accepted.
    std::string unused_bits = seventeen;
    unused_bits[unused_bits.size() - 2] = 'B';
    // The break falls between two groups of four letters, as in wrapped base64 text, and is
    // refused all the same.
    std::string wrapped = seventeen;
    wrapped.insert(8, "\n");
    // "-" belongs to the URL-safe alphabet; the standard one has "+" in its place.
    std::string other_alphabet = seventeen;
    other_alphabet[4] = '-';

    struct Case {
        const char* what;
        std::string body;
        std::string content_type;
        int status;
    };
    // Limits are tried on both sides: 15 bytes fail and 16 pass, 1,048,576 pass and one more
    // fails. A title is measured after trimming, so 48 letters between blanks pass while blanks
    // alone count as empty. Unknown, repeated, missing or wrongly typed members are refused like
    // text that is not JSON.
    const std::vector<Case> cases = {
        {"a plain upload", body("Song"), "application/json", 201},
        {"a charset parameter", body("Song"), "Application/JSON; charset=utf-8", 201},
        {"no Content-Type", body("Song"), "", 400},
        {"a text Content-Type", body("Song"), "text/plain", 400},
        {"48 Cyrillic letters", body(cyrillic_48), "application/json", 201},
        {"49 Cyrillic letters", body(cyrillic_48 + "Ж"), "application/json", 400},
        {"48 letters between blanks", body(" \t\u00A0" + ascii_48 + "\u3000\n"), "application/json",
         201},
        {"49 letters", body(ascii_48 + "x"), "application/json", 400},
        {"an empty title", body(""), "application/json", 400},
        {"a title of blanks", body(" \t\u2003 "), "application/json", 400},
        {"128 Cyrillic letters of description", body("Song", cyrillic_128), "application/json",
         201},
        {"129 of them", body("Song", cyrillic_128 + "ё"), "application/json", 400},
        {"15 bytes", file_body(sized_file(15)), "application/json", 400},
        {"16 bytes", file_body(sized_file(16)), "application/json", 201},
        {"1,048,576 bytes", file_body(sized_file(1'048'576)), "application/json", 201},
        {"1,048,577 bytes", file_body(sized_file(1'048'577)), "application/json", 400},
        {"the old layout", file_body(with_header(1, 0, 5)), "application/json", 400},
        {"a non-zero second byte", file_body(with_header(0, 1, 5)), "application/json", 400},
        {"version 2", file_body(with_header(0, 0, 2)), "application/json", 400},
        {"version 3", file_body(with_header(0, 0, 3)), "application/json", 201},
        {"version 4", file_body(with_header(0, 0, 4)), "application/json", 201},
        {"version 6", file_body(with_header(0, 0, 6)), "application/json", 400},
        {"padding left off", upload_body("Song", "", seventeen.substr(0, seventeen.size() - 1)),
         "application/json", 400},
        {"unused bits set", upload_body("Song", "", unused_bits), "application/json", 400},
        {"a line break", upload_body("Song", "", wrapped), "application/json", 400},
        {"the URL-safe alphabet", upload_body("Song", "", other_alphabet), "application/json", 400},
        {"an unknown key",
         R"({"title":"Song","description":"","nbsBase64":")" + song + R"(","tags":[]})",
         "application/json", 400},
        {"a repeated key",
         R"({"title":"Song","title":"Song","description":"","nbsBase64":")" + song + R"("})",
         "application/json", 400},
        {"no description", R"({"title":"Song","nbsBase64":")" + song + R"("})", "application/json",
         400},
        {"a numeric title", R"({"title":7,"description":"","nbsBase64":")" + song + R"("})",
         "application/json", 400},
        {"a null file", R"({"title":"Song","description":"","nbsBase64":null})", "application/json",
         400},
        {"not JSON", "title=Song", "application/json", 400},
    };
    // Counts the acceptances that really happened, so the final comparison holds the directory to
    // its own answers.
    std::size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Response answer =
            answer_of(music_->publish(as(demo_, "POST", c.body, c.content_type)));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (answer.status == 201) ++stored;
        // A refusal explains itself in an "error" member.
        if (answer.status == 400) {
            EXPECT_NE(json_of(answer).find("error"), nullptr);
        }
    }
    // Each refusal left nothing behind; each acceptance is one song.
    EXPECT_EQ(song_ids(music_->own_songs(as(demo_))).size(), stored);
}

// Follows the card of one upload member by member, then the warnings for repeated content and for
// a file that cannot be summarised.
TEST_F(MusicRoutes, ANewSongsCardDescribesItsFileInOrder) {
    // Two layers, keys 30 and 60 outside the game's range, version 4.
    const auto file = song_file(4, {30, 45, 60});
    // The title is given with an ideographic space and plain spaces around it; the card must show
    // it trimmed.
    const auto [card, warnings] = publish(demo_, file, "\u3000 Ночная песня  ", "тихо");
    ASSERT_EQ(keys_of(card), card_keys);
    // A reference into `card`, which lives to the end of the test, where the id is used again.
    const auto& id = card.find("id")->as_string();
    // New ids are "song-" and 12 lowercase hex digits, which also fits the character and length
    // rules of expect_card.
    EXPECT_TRUE(std::regex_match(id, std::regex("song-[0-9a-f]{12}"))) << id;
    EXPECT_EQ(card.find("title")->as_string(), "Ночная песня");
    EXPECT_EQ(card.find("author")->as_string(), "demo");
    EXPECT_EQ(card.find("description")->as_string(), "тихо");
    EXPECT_EQ(card.find("state")->as_string(), "review");
    EXPECT_EQ(card.find("version")->as_unsigned(), 1u);
    EXPECT_EQ(card.find("sha256")->as_string(), sha256_of(file));
    // The digest of the file as published: the page matches the player's local file by it.
    EXPECT_EQ(card.find("sourceSha256")->as_string(), sha256_of(file));
    EXPECT_EQ(card.find("url")->as_string(), file_url_prefix + sha256_of(file));
    // Compared exactly: the double nearest to 3 / 10 must survive being written to JSON and read
    // back.
    EXPECT_EQ(number_of(card.find("durationSeconds")), 0.3);  // 3 ticks at 10 per second
    EXPECT_EQ(card.find("noteCount")->as_unsigned(), 3u);
    EXPECT_EQ(card.find("layerCount")->as_unsigned(), 2u);
    EXPECT_EQ(card.find("byteSize")->as_unsigned(), file.size());
    // Keys 30 and 60 cause this; 45 is in range. The later upload with keys 33 and 57 gives no
    // warning, so those two still count as inside.
    EXPECT_TRUE(card.find("usesExtendedRange")->as_bool());
    // The song awaits review, so it is neither on the server nor dated as published.
    EXPECT_FALSE(card.find("onServer")->as_bool());
    EXPECT_TRUE(card.find("publishedAt")->is_null());
    // The word the page explains to the player.
    EXPECT_EQ(warnings, std::vector<std::string>{"extended_range"});
    EXPECT_EQ(music_->song(id)->title, "Ночная песня");

    // The same bytes again, by anyone, are a duplicate: both words, and a song of its own.
    const auto [again, both] = publish(keeper_, file);
    ASSERT_EQ(keys_of(again), card_keys);
    // Warnings accumulate and come in this order. Identical bytes are accepted, under a new id and
    // a different author.
    EXPECT_EQ(both, (std::vector<std::string>{"extended_range", "duplicate-content"}));
    EXPECT_NE(again.find("id")->as_string(), id);
    // A seeded song's bytes are known too; a new file in range has no warnings at all.
    const auto seeded = music_->song_file(music_->song("seed-rain-on-glass")->sha256).value();
    EXPECT_EQ(publish(demo_, std::vector<std::uint8_t>(seeded.begin(), seeded.end())).second,
              std::vector<std::string>{"duplicate-content"});
    EXPECT_EQ(publish(demo_, song_file(5, {33, 57})).second, std::vector<std::string>{});

    // A file the summary cannot read is still taken, with nothing known about it.
    const auto [unread, none] = publish(demo_, sized_file(40));
    ASSERT_EQ(keys_of(unread), card_keys);
    // Zeros stand for "unknown" here: the 40 bytes have a valid header but no song that can be
    // read. The size is still the real one.
    EXPECT_EQ(number_of(unread.find("durationSeconds")), 0.0);
    EXPECT_EQ(unread.find("noteCount")->as_unsigned(), 0u);
    EXPECT_EQ(unread.find("layerCount")->as_unsigned(), 0u);
    EXPECT_EQ(unread.find("byteSize")->as_unsigned(), 40u);
    EXPECT_FALSE(unread.find("usesExtendedRange")->as_bool());
    EXPECT_EQ(none, std::vector<std::string>{});

    // Newest first among the player's own.
    const auto own = song_ids(music_->own_songs(as(demo_)));
    // Four of the five uploads are demo's; the copy sent by note_keeper is not in this list.
    ASSERT_EQ(own.size(), 4u);
    EXPECT_EQ(own.front(), unread.find("id")->as_string());
    EXPECT_EQ(own.back(), id);
}

// Search ignores case in Latin and Cyrillic alike, looks in titles and authors, and covers
// published songs only.
TEST_F(MusicRoutes, LibrarySearchesTitlesAndAuthorsWithoutCase) {
    // Builds the query with the form encoder, so Cyrillic text need not be written out as percent
    // escapes.
    const auto encoded = [](std::string_view search) {
        const net::FormPair pairs[] = {{"limit", "50"}, {"search", std::string(search)}};
        return net::form_urlencode(pairs);
    };
    // Exactly at the limit for search text: 48 letters are a valid search that finds nothing, and
    // one more is refused below.
    std::string long_search;
    for (int letter = 0; letter < 48; ++letter) long_search += "ж";

    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // The limit applies after filtering: "limit=1&search=e" gives the newest match. Both "+" and
    // "%20" mean a space, the order of parameters does not matter, an empty search lists
    // everything, and an unknown parameter such as "page" is ignored.
    const std::vector<Case> cases = {
        {"limit=50&search=bells", {"seed-morning-bells"}},
        {"limit=50&search=BELLS", {"seed-morning-bells"}},
        {"limit=50&search=LYRE_SMITH", {"seed-copper-march", "seed-kolybelnaya"}},
        {"search=Note_Keeper&limit=50", {"seed-rain-on-glass", "seed-morning-bells"}},
        {"limit=50&search=rain+on", {"seed-rain-on-glass"}},
        {"limit=50&search=rain%20ON", {"seed-rain-on-glass"}},
        {"limit=50&search=%D0%BA%D0%BE%D0%BB%D1%8B%D0%B1", {"seed-kolybelnaya"}},  // колыб
        {"limit=50&search=%D0%9A%D0%9E%D0%9B%D0%AB%D0%91", {"seed-kolybelnaya"}},  // КОЛЫБ
        {encoded("БЕЛЬНАЯ"), {"seed-kolybelnaya"}},
        {"limit=50&search=night", {}},  // in review, not in the library
        {"limit=50&search=%E2%80%94", {}},
        {encoded(long_search), {}},
        {"limit=50&search=",
         {"seed-rain-on-glass", "seed-copper-march", "seed-kolybelnaya", "seed-morning-bells"}},
        {"limit=2", {"seed-rain-on-glass", "seed-copper-march"}},
        {"limit=1&search=e", {"seed-rain-on-glass"}},
        {"limit=50&page=2",
         {"seed-rain-on-glass", "seed-copper-march", "seed-kolybelnaya", "seed-morning-bells"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(library(c.query), c.ids);
    }

    // The limit is required, appears once, and is a plain whole number from 1 to 50. Signs,
    // fractions, trailing letters and a value too large for 64 bits are each refused, as is a
    // repeated search.
    for (const std::string& query : std::vector<std::string>{
             "", "search=bells", "limit=", "limit=0", "limit=51", "limit=-1", "limit=+5",
             "limit=1.0", "limit=5x", "limit=99999999999999999999", "limit=5&limit=5",
             "limit=5&search=a&search=b", encoded(long_search + "ж")}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(library_status(query), 400);
    }
}

// The queue lists songs by arrival, oldest first, while the library lists them by publication,
// newest first.
TEST_F(MusicRoutes, ApprovedSongsJoinTheLibraryNewestFirst) {
    const std::string first = publish_id(demo_, "First");
    const std::string second = publish_id(demo_, "Second");
    // The four seeded songs; the two uploads do not show until approved.
    EXPECT_EQ(library("limit=50").size(), 4u);  // in review: not yet
    EXPECT_EQ(song_ids(music_->review_queue(as(keeper_))),
              (std::vector<std::string>{"seed-night-garden", first, second}));

    // Published in the order the moderator decides, not the order they came.
    ASSERT_EQ(moderate(keeper_, second, R"({"decision":"approve"})"), 200);
    // Approved last, so it leads the library although it was uploaded first. Both approvals may
    // fall within one second, the finest step of the published time, and the order must hold even
    // then.
    ASSERT_EQ(moderate(keeper_, first, R"({"decision":"approve"})"), 200);
    EXPECT_EQ(library("limit=3"), (std::vector<std::string>{first, second, "seed-rain-on-glass"}));
    // Approved songs can be found by search at once.
    EXPECT_EQ(library("limit=50&search=sec"), std::vector<std::string>{second});
    EXPECT_EQ(song_ids(music_->review_queue(as(keeper_))),
              std::vector<std::string>{"seed-night-garden"});
}

// Withdrawing is a change of state, not a deletion: the song and its file remain, and a second
// attempt finds nothing to withdraw.
TEST_F(MusicRoutes, PlayersWithdrawOnlyTheirOwnSongsOnce) {
    const std::string mine = publish_id(demo_, "Mine");
    const auto withdraw = [&](std::string_view token, std::string_view id) {
        return answer_of(music_->withdraw(for_song(as(token, "DELETE"), id)));
    };
    // Another player's song gets the same 404 as an id that does not exist.
    EXPECT_EQ(withdraw(keeper_, mine).status, 404);
    EXPECT_EQ(withdraw(demo_, "seed-rain-on-glass").status, 404);
    EXPECT_EQ(withdraw(demo_, "song-000000000000").status, 404);
    // The refused attempts left the song waiting for review.
    EXPECT_EQ(music_->song(mine)->state, SongState::review);

    const Response gone = withdraw(demo_, mine);
    EXPECT_EQ(gone.status, 204);
    EXPECT_EQ(gone.body, "");
    const auto withdrawn = music_->song(mine);
    EXPECT_EQ(withdrawn->state, SongState::withdrawn);
    EXPECT_FALSE(withdrawn->on_server);
    // Already withdrawn, so this answers 404 although the song is still the player's.
    EXPECT_EQ(withdraw(demo_, mine).status, 404);
    // Still the player's own, in its new state, and its file still there.
    EXPECT_EQ(song_ids(music_->own_songs(as(demo_))), std::vector<std::string>{mine});
    EXPECT_TRUE(music_->song_file(withdrawn->sha256));
    // Withdrawing in review also takes the song out of the moderators' queue.
    EXPECT_EQ(song_ids(music_->review_queue(as(keeper_))),
              std::vector<std::string>{"seed-night-garden"});

    // A published song leaves the library, and the server stops playing it.
    EXPECT_EQ(withdraw(keeper_, "seed-morning-bells").status, 204);
    EXPECT_EQ(
        library("limit=50"),
        (std::vector<std::string>{"seed-rain-on-glass", "seed-copper-march", "seed-kolybelnaya"}));
    // "seed-morning-bells" is what a fresh directory plays, so withdrawing it leaves nothing
    // playing.
    EXPECT_TRUE(now_playing_of(music_->now_playing(as(demo_))).is_null());
    // The original publication time is kept after the withdrawal.
    EXPECT_EQ(music_->song("seed-morning-bells")->published_at, "2026-01-01T00:15:00Z");
}

// A bad body gives 400, a song that is not published gives 404, and an accepted order gives 202
// with a job number.
TEST_F(MusicRoutes, DiscsAreOrderedOfPublishedSongsOneToThreeAtATime) {
    const auto order = [&](std::string_view token, std::string_view id, std::string body,
                           std::string content_type = "application/json") {
        return answer_of(
            music_->order_disc(for_song(as(token, "POST", std::move(body), content_type), id)));
    };
    // The song itself can be ordered, so the body is what causes each refusal. "1e0" equals 1 but
    // is not written as a plain whole number, and is refused like 1.5.
    for (const char* body :
         {R"({"amount":0})", R"({"amount":4})", R"({"amount":-1})", R"({"amount":1.5})",
          R"({"amount":1e0})", R"({"amount":"2"})", R"({})", R"({"amount":1,"copies":1})",
          R"({"amount":1,"amount":1})", "amount=1"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(order(demo_, "seed-copper-march", body).status, 400);
    }
    EXPECT_EQ(order(demo_, "seed-copper-march", R"({"amount":1})", "text/plain").status, 400);

    const std::string withdrawn = publish_id(demo_, "Gone");
    ASSERT_EQ(answer_of(music_->withdraw(for_song(as(demo_, "DELETE"), withdrawn))).status, 204);
    const std::string rejected = publish_id(demo_, "No");
    ASSERT_EQ(moderate(keeper_, rejected, R"({"decision":"reject"})"), 200);
    // The ways a song can fail to be orderable: in review, unknown, withdrawn and rejected. All
    // give the same 404.
    for (const std::string& id :
         {std::string("seed-night-garden"), std::string("song-unknown"), withdrawn, rejected}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(order(demo_, id, R"({"amount":1})").status, 404);
    }
    // None of the refused orders was recorded.
    EXPECT_TRUE(music_->disc_jobs().empty());

    // Job numbers start at 1 and rise by one, so here they equal the amounts. The refusals before
    // the loop used up no numbers.
    for (std::uint32_t amount = 1; amount <= 3; ++amount) {
        const Response placed = order(amount == 2 ? keeper_ : demo_, "seed-kolybelnaya",
                                      "{\"amount\":" + std::to_string(amount) + "}");
        EXPECT_EQ(placed.status, 202);
        EXPECT_EQ(placed.body, "{\"jobId\":" + std::to_string(amount) + "}");
    }
    // Each job keeps the number, the song, the player who ordered it and the amount, in the order
    // placed.
    EXPECT_EQ(music_->disc_jobs(), (std::vector<DiscJob>{{1, "seed-kolybelnaya", "demo", 1},
                                                         {2, "seed-kolybelnaya", "note_keeper", 2},
                                                         {3, "seed-kolybelnaya", "demo", 3}}));
}

// Tells the refusals apart: 403 for a signed-in player who does not review, 400 for a bad
// decision, 404 for an unknown song and 409 for one no longer in review.
TEST_F(MusicRoutes, OnlyModeratorsReviewAndOnlySongsInReview) {
    EXPECT_EQ(answer_of(music_->review_queue(as(demo_))).status, 403);
    EXPECT_EQ(moderate(demo_, "seed-night-garden", R"({"decision":"approve"})"), 403);
    EXPECT_EQ(music_->song("seed-night-garden")->state, SongState::review);

    // The decision is matched exactly, with case, and no further member is allowed.
    for (const char* body :
         {R"({"decision":"Approve"})", R"({"decision":""})", R"({})", R"({"decision":true})",
          R"({"decision":"approve","note":""})", "approve"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(moderate(keeper_, "seed-night-garden", body), 400);
    }
    EXPECT_EQ(moderate(keeper_, "song-unknown", R"({"decision":"approve"})"), 404);
    // This song is already published, and a moderator's rejection cannot take it back.
    EXPECT_EQ(moderate(keeper_, "seed-rain-on-glass", R"({"decision":"reject"})"), 409);

    const Response approved = answer_of(music_->moderate(
        for_song(as(keeper_, "POST", R"({"decision":"approve"})"), "seed-night-garden")));
    ASSERT_EQ(approved.status, 200);
    const auto body = json_of(approved);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"song", "warnings"}));
    EXPECT_EQ(body.find("warnings")->as_array().size(), 0u);
    ASSERT_NE(body.find("song"), nullptr);
    const auto& card = *body.find("song");
    ASSERT_EQ(keys_of(card), card_keys);
    expect_card(card);
    EXPECT_EQ(card.find("state")->as_string(), "published");
    EXPECT_TRUE(card.find("onServer")->as_bool());
    // Approval sets both times to the same moment.
    EXPECT_EQ(*card.find("publishedAt"), *card.find("updatedAt"));
    // The value the seeded song had before, so the approval must have moved it.
    EXPECT_NE(card.find("updatedAt")->as_string(), "2026-01-06T08:05:00Z");
    EXPECT_EQ(library("limit=1"), std::vector<std::string>{"seed-night-garden"});
    // A decision can be made once; repeating it is a conflict.
    EXPECT_EQ(moderate(keeper_, "seed-night-garden", R"({"decision":"approve"})"), 409);

    // The same rules for a rejection: the song gets no publication time, stays off the server and
    // cannot be approved afterwards.
    const std::string refused = publish_id(demo_, "Refused");
    EXPECT_EQ(moderate(keeper_, refused, R"({"decision":"reject"})"), 200);
    const auto rejected = music_->song(refused);
    EXPECT_EQ(rejected->state, SongState::rejected);
    EXPECT_FALSE(rejected->on_server);
    EXPECT_FALSE(rejected->published_at);
    EXPECT_EQ(moderate(keeper_, refused, R"({"decision":"approve"})"), 409);
    EXPECT_EQ(song_ids(music_->review_queue(as(keeper_))), std::vector<std::string>{});

    // The directory alone decides who reviews.
    MusicDirectory other(accounts_, MusicOptions{.moderators = {"demo"}});
    // This directory shares the accounts, so both tokens are valid in it. Its own list names
    // "demo" and replaces the default, which is why the other player now gets 403.
    EXPECT_EQ(song_ids(other.review_queue(as(demo_))),
              std::vector<std::string>{"seed-night-garden"});
    EXPECT_EQ(answer_of(other.review_queue(as(keeper_))).status, 403);
}

TEST_F(MusicRoutes, NowPlayingNamesTheSongOrNothing) {
    // Asks the route again on each call, so every use below sees the current state.
    const auto playing = [&] { return now_playing_of(music_->now_playing(as(demo_))); };
    const auto seeded = playing();
    // Fatal, as the members are dereferenced next; it also fixes their order.
    ASSERT_EQ(keys_of(seeded), (std::vector<std::string>{"songId", "title", "author", "sha256",
                                                         "url", "paused", "updatedAt"}));
    const auto bells = music_->song("seed-morning-bells").value();
    EXPECT_EQ(seeded.find("songId")->as_string(), bells.id);
    EXPECT_EQ(seeded.find("title")->as_string(), "Morning Bells");
    EXPECT_EQ(seeded.find("author")->as_string(), "note_keeper");
    EXPECT_EQ(seeded.find("sha256")->as_string(), bells.sha256);
    EXPECT_EQ(seeded.find("url")->as_string(), file_url_prefix + bells.sha256);
    EXPECT_FALSE(seeded.find("paused")->as_bool());
    EXPECT_EQ(seeded.find("updatedAt")->as_string(), "2026-01-06T09:00:00Z");

    ASSERT_TRUE(music_->set_now_playing("seed-kolybelnaya", true));
    const auto paused = playing();
    EXPECT_EQ(paused.find("songId")->as_string(), "seed-kolybelnaya");
    EXPECT_EQ(paused.find("title")->as_string(), "Колыбельная");
    EXPECT_TRUE(paused.find("paused")->as_bool());
    // The time of this change is the real clock's, so only its form can be checked.
    EXPECT_TRUE(is_iso_time(*paused.find("updatedAt")));

    EXPECT_FALSE(music_->set_now_playing("song-unknown"));
    // An unknown id is refused and leaves everything as it was, the pause and the time included.
    EXPECT_EQ(playing(), paused);
    // Passing no song is a valid request that clears what is playing.
    ASSERT_TRUE(music_->set_now_playing(std::nullopt));
    EXPECT_TRUE(playing().is_null());
}

TEST_F(MusicRoutes, SongFilesAreServedByDigestToAnyone) {
    const auto file = song_file(3, {40, 41, 42});
    const auto card = publish(demo_, file).first;
    ASSERT_EQ(keys_of(card), card_keys);
    const std::string url = card.find("url")->as_string();
    // rfind with start position 0 matches at the beginning only, so this tests for the prefix.
    ASSERT_EQ(url.rfind(file_url_prefix, 0), 0u);

    Request request;
    request.method = "GET";
    request.host = std::string(api_host);
    // The digest is taken from the card's address, the way a client would get it. The request
    // carries no token.
    request.params = {{"sha", url.substr(file_url_prefix.size())}};
    const Response served = answer_of(music_->file(request));
    EXPECT_EQ(served.status, 200);
    // The string is built from the byte range, so zero bytes inside the file are compared too.
    EXPECT_EQ(served.body, std::string(file.begin(), file.end()));
    ASSERT_NE(find_header(served.headers, "Content-Type"), nullptr);
    EXPECT_EQ(find_header(served.headers, "Content-Type")->value, "application/octet-stream");
    ASSERT_NE(find_header(served.headers, "Cache-Control"), nullptr);
    // The address contains the digest of the content, so what it names cannot change and may be
    // cached for good.
    EXPECT_EQ(find_header(served.headers, "Cache-Control")->value,
              "public, max-age=31536000, immutable");

    // A well-formed digest of no known file, one that is a character short, and something that is
    // no digest at all give the same 404.
    for (const std::string& unknown :
         {std::string(64, '0'), sha256_of(file).substr(0, 63), std::string("..")}) {
        SCOPED_TRACE(unknown);
        request.params = {{"sha", unknown}};
        EXPECT_EQ(answer_of(music_->file(request)).status, 404);
    }
}

// The same handlers behind the server's routes, by method and path on the API host.
TEST(MusicRouteTable, EachRouteReachesItsHandler) {
    testing::TestNetwork network;
    // Accounts come first, because the music routes check tokens against the directory this
    // returns.
    auto accounts = add_account_routes(network.server());
    auto music = add_music_routes(network.server(), accounts);

    Request login;
    login.method = "POST";
    login.host = "localhost";
    login.path = "/api/v1/auth/login";
    login.headers.push_back({"Content-Type", "application/json"});
    login.body = R"({"username":"note_keeper","password":"demo-password-2"})";
    // Signs in through the routes as well, so the token used below comes from the same table under
    // test.
    const auto session = core::parse_json(answer_of(network.server().route_answer(login)).body);
    ASSERT_TRUE(session && session->find("accessToken") != nullptr);
    const std::string bearer = "Bearer " + session->find("accessToken")->as_string();

    // Splits the target as the server would see it: "/api/v1/music/songs?limit=2" becomes the path
    // before the question mark and the query "limit=2" after it. Content-Type is sent only with a
    // body.
    const auto send = [&](std::string method, std::string target, std::string body = {},
                          bool signed_in = true) {
        Request request;
        request.method = std::move(method);
        request.host = "localhost";
        request.target = target;
        const auto question = target.find('?');
        // Without a question mark the position is npos, and substr then returns the whole target.
        request.path = target.substr(0, question);
        if (question != std::string::npos) request.query = target.substr(question + 1);
        if (signed_in) request.headers.push_back({"Authorization", bearer});
        if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
        return answer_of(network.server().route_answer(request));
    };
    const std::string sha = music->song("seed-rain-on-glass")->sha256;
    EXPECT_EQ(send("GET", "/api/v1/music/songs?limit=2").status, 200);
    EXPECT_EQ(send("GET", "/api/v1/account/songs").status, 200);
    EXPECT_EQ(send("POST", "/api/v1/account/songs",
                   upload_body("Routed", "", base64_of(song_file(5, {45}))))
                  .status,
              201);
    // Has to come before the withdrawal below, since discs can be ordered of published songs only.
    EXPECT_EQ(send("POST", "/api/v1/music/songs/seed-rain-on-glass/disc", R"({"amount":2})").status,
              202);
    EXPECT_EQ(send("GET", "/api/v1/music/moderation").status, 200);
    EXPECT_EQ(
        send("POST", "/api/v1/music/moderation/seed-night-garden", R"({"decision":"approve"})")
            .status,
        200);
    EXPECT_EQ(send("GET", "/api/v1/music/now-playing").status, 200);
    // Sent without the token, as files are open to anyone.
    EXPECT_EQ(send("GET", "/api/v1/music/nbs/" + sha, {}, false).status, 200);
    // The signed-in player is this song's author, as a withdrawal requires.
    EXPECT_EQ(send("DELETE", "/api/v1/account/songs/seed-rain-on-glass").status, 204);
    // The directory's own state shows that each call reached the intended handler with the right
    // id, not just that some route answered.
    EXPECT_EQ(music->song("seed-rain-on-glass")->state, SongState::withdrawn);
    EXPECT_EQ(music->song("seed-night-garden")->state, SongState::published);
    EXPECT_EQ(music->disc_jobs().size(), 1u);
    // Paths the routes do not take.
    EXPECT_EQ(send("DELETE", "/api/v1/account/songs").status, 404);
    // The path exists for POST only; another method gets the same 404 as an unknown path.
    EXPECT_EQ(send("GET", "/api/v1/music/songs/seed-morning-bells/disc").status, 404);
}

}  // namespace
}  // namespace tamsel::devnet
