/*
 * Turns card JSON into records and back, and pins which texts and values are taken on the way. A
 * helper builds a well-formed card with at most one field altered, so a refused row points at that
 * one change. The readers judge the JSON's shape and number ranges, the validators then judge the
 * contents of a parsed record, and the last tests write records out as compact text. Expected
 * addresses are derived from the built client's own host, so the tests hold for whichever address
 * the build carries.
 */
#include "music/song_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.hpp"
#include "core/ascii.hpp"
#include "core/json_writer.hpp"

namespace tamsel::music {
namespace {

using api::ApiErrorKind;

// Has 64 lower-case hex digits, the form the card rules accept. It is also the last part of the
// song's address, so a card whose digest changes no longer matches its url.
constexpr std::string_view digest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The build's own API address, "https://<apex>/".
api::ApiClient client() {
    auto built = api::build_api_client();
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

// Built when first used: the suite's libraries start in main.
std::string host() {
    return client().base_url().hostname();
}
// Carries neither a port nor a trailing slash, so callers append a path that starts with "/".
std::string origin() {
    return "https://" + host();
}
std::string song_url() {
    return origin() + "/api/v1/music/nbs/" + std::string(digest);
}

// A card's JSON object with one field's text replaced (keys in declaration order).
std::string card_json(std::string_view replace_key = {}, std::string_view with = {}) {
    // Values are raw JSON text with their own quotes, so a replacement can have a wrong type or
    // even bring further members: "a","title":"b" in the place of title yields that key twice.
    const std::vector<std::pair<std::string_view, std::string>> fields = {
        {"id", R"("my-song-01")"},
        {"title", R"("Колыбельная")"},
        {"author", R"("note_keeper")"},
        {"description", R"("")"},
        {"state", R"("published")"},
        {"version", "2"},
        {"sha256", "\"" + std::string(digest) + "\""},
        {"sourceSha256", R"("")"},
        {"url", "\"" + song_url() + "\""},
        {"durationSeconds", "180"},
        {"noteCount", "4294967295"},
        {"layerCount", "0"},
        {"byteSize", "1048576"},
        {"usesExtendedRange", "true"},
        {"onServer", "false"},
        {"updatedAt", R"("2026-12-01T10:00:00Z")"},
        {"publishedAt", R"("2026-12-01T10:00:00Z")"},
    };
    std::string text = "{";
    for (const auto& [key, value] : fields) {
        // An empty replacement drops the field. To give a field the empty string, pass the two
        // quote characters instead.
        if (key == replace_key && with.empty()) continue;  // left out
        // The text holds just "{" until a field is written, so leaving out the first field does
        // not produce a leading comma.
        if (text.size() > 1) text += ',';
        text += "\"" + std::string(key) + "\":" + std::string(key == replace_key ? with : value);
    }
    return text + "}";
}

std::string list_of(std::string_view card) {
    return "{\"songs\":[" + std::string(card) + "]}";
}

TEST(SongRecords, ReadingRefusesAnythingButTheRecord) {
    struct Case {
        const char* what;
        std::string body;
        bool accepted;
    };
    const std::string card = card_json();
    // A missing or null publishedAt is accepted, the same for title is not. Integers must be
    // written plainly: 2.0 and 1e3 are refused for version, while durationSeconds takes 1.5e2,
    // which is 150. The noteCount of 4294967296 is 2^32, one more than 32 bits can hold.
    const Case cases[] = {
        {"a well-formed card", list_of(card), true},
        {"an empty list", R"({"songs":[]})", true},
        {"trailing blanks and line breaks", list_of(card) + " \r\n\t", true},
        {"trailing text", list_of(card) + " x", false},
        {"publishedAt missing", list_of(card_json("publishedAt")), true},
        {"publishedAt null", list_of(card_json("publishedAt", "null")), true},
        {"title missing", list_of(card_json("title")), false},
        {"title null", list_of(card_json("title", "null")), false},
        {"title given twice", list_of(card_json("title", R"("a","title":"b")")), false},
        {"an unknown key", list_of(card_json("onServer", R"(false,"extra":1)")), false},
        {"state as a one-key object", list_of(card_json("state", R"({"review":null})")), true},
        {"state with a capital", list_of(card_json("state", R"("Review")")), false},
        {"state unknown", list_of(card_json("state", R"("hidden")")), false},
        {"state object with a value", list_of(card_json("state", R"({"review":1})")), false},
        {"version 2.0", list_of(card_json("version", "2.0")), false},
        {"version 1e3", list_of(card_json("version", "1e3")), false},
        {"version negative", list_of(card_json("version", "-1")), false},
        {"noteCount above 32 bits", list_of(card_json("noteCount", "4294967296")), false},
        {"durationSeconds fractional", list_of(card_json("durationSeconds", "1.5e2")), true},
        {"durationSeconds as text", list_of(card_json("durationSeconds", R"("180")")), false},
        {"a boolean as a number", list_of(card_json("onServer", "0")), false},
        {"songs not an array", R"({"songs":{}})", false},
        {"songs missing", "{}", false},
        {"a second top-level key", R"({"songs":[],"next":null})", false},
        {"not JSON", "{\"songs\":[", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = parse_song_list_response(c.body);
        EXPECT_EQ(read.has_value(), c.accepted);
        // An error may be read only when there is no value, so accepted rows must not get here.
        if (!read) {
            EXPECT_EQ(read.error(), ApiErrorKind::InvalidResponse);
        }
    }
}

TEST(SongRecords, ArrayFormsNeedExactlyOneElementPerField) {
    // Holds the first 16 elements in declaration order; each row adds what follows. The object
    // form may leave publishedAt out, but here its position has to be filled, if only with null.
    const std::string fields = R"("a","t","abc","d","review",1,")" + std::string(digest) +
                               R"(","",")" + song_url() + R"(",1.5,0,0,16,false,false,"now")";
    struct Case {
        const char* what;
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"17 elements", "{\"songs\":[[" + fields + ",null]]}", true},
        {"16 elements", "{\"songs\":[[" + fields + "]]}", false},
        {"18 elements", "{\"songs\":[[" + fields + ",null,null]]}", false},
        {"the list itself as an array", "[[[" + fields + ",\"later\"]]]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_song_list_response(c.body).has_value(), c.accepted);
    }
    // Read once more to look at the values: the elements are matched by position, so "review" must
    // have landed in state and the closing null in publishedAt.
    const auto read = parse_song_list_response("{\"songs\":[[" + fields + ",null]]}");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songs.at(0).state, SongState::Review);
    EXPECT_EQ(read->songs.at(0).publishedAt, std::nullopt);

    // The outer record is an array of song and warnings while the card inside stays an object, so
    // the two forms may be mixed. Without the warnings element the array is one short and is
    // refused.
    EXPECT_TRUE(parse_song_response("[" + card_json() + R"(,["w1","w2"]])").has_value());
    EXPECT_FALSE(parse_song_response("[" + card_json() + "]").has_value());
    EXPECT_EQ(parse_disc_job_response("[17]"), DiscJobResponse{17});
    // This is 2^64 - 1, the greatest unsigned 64-bit value. The list below has the next number,
    // which must be refused rather than wrap round to 0.
    EXPECT_EQ(parse_disc_job_response(R"({"jobId":18446744073709551615})"),
              DiscJobResponse{18446744073709551615u});
    for (const char* refused : {R"({"jobId":-1})", R"({"jobId":17,"state":"queued"})",
                                R"({"jobId":18446744073709551616})", "[17,1]", "{}"}) {
        EXPECT_FALSE(parse_disc_job_response(refused).has_value()) << refused;
    }
    // Nothing playing can be said by a missing key, by null or by an array holding null. Each is a
    // successful read with an empty optional, not an error.
    for (const char* nothing : {"{}", R"({"nowPlaying":null})", "[null]"}) {
        const auto playing = parse_now_playing_response(nothing);
        ASSERT_TRUE(playing.has_value()) << nothing;
        EXPECT_FALSE(playing->nowPlaying.has_value());
    }
}

TEST(SongRecords, CardFieldRules) {
    const auto base = parse_song_list_response(list_of(card_json()));
    ASSERT_TRUE(base.has_value());
    const SongCard good = base->songs.at(0);
    ASSERT_TRUE(validate_song_metadata(good));

    using Edit = void (*)(SongCard&);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        Edit edit;
        bool valid;
    };
    // The rows that stay valid leave sha256 and url alone. That is why both validators can be held
    // to one expectation below, although the second one also compares the address.
    const Case cases[] = {
        {"empty id", [](SongCard& c) { c.id.clear(); }, false},
        {"48-byte id", [](SongCard& c) { c.id = std::string(48, 'z'); }, true},
        {"49-byte id", [](SongCard& c) { c.id = std::string(49, 'z'); }, false},
        {"upper-case id", [](SongCard& c) { c.id = "My-song"; }, false},
        {"id with '_'", [](SongCard& c) { c.id = "my_song"; }, false},
        {"upper-case digest", [](SongCard& c) { c.sha256 = std::string(64, 'A'); }, false},
        {"63-digit digest", [](SongCard& c) { c.sha256 = std::string(63, 'a'); }, false},
        {"65-digit digest", [](SongCard& c) { c.sha256 = std::string(65, 'a'); }, false},
        {"48 Cyrillic letters",
         [](SongCard& c) {
             c.title.clear();
             // Each letter takes two bytes in UTF-8, so these 96 bytes pass only because a title
             // is counted in characters.
             for (int i = 0; i < 48; ++i) c.title += "Ж";
         },
         true},
        {"49 characters", [](SongCard& c) { c.title = std::string(49, 'x'); }, false},
        {"empty title and description", [](SongCard& c) { c.title = c.description = ""; }, true},
        {"128-character description", [](SongCard& c) { c.description = std::string(128, 'x'); },
         true},
        {"129-character description", [](SongCard& c) { c.description = std::string(129, 'x'); },
         false},
        {"two-letter author", [](SongCard& c) { c.author = "ab"; }, false},
        {"three-letter author", [](SongCard& c) { c.author = "abc"; }, true},
        {"16-byte author", [](SongCard& c) { c.author = "A_b9A_b9A_b9A_b9"; }, true},
        {"17-byte author", [](SongCard& c) { c.author = "A_b9A_b9A_b9A_b9x"; }, false},
        {"author with a hyphen", [](SongCard& c) { c.author = "note-keeper"; }, false},
        {"byteSize 1,048,577", [](SongCard& c) { c.byteSize = 1'048'577; }, false},
        {"updatedAt of 64 bytes", [](SongCard& c) { c.updatedAt = std::string(64, 'x'); }, true},
        {"updatedAt of 65 bytes", [](SongCard& c) { c.updatedAt = std::string(65, 'x'); }, false},
        {"updatedAt counted in bytes",
         [](SongCard& c) {
             c.updatedAt.clear();
             // Gives 33 characters but 66 bytes, which is over the 64 allowed: updatedAt is
             // counted in bytes, unlike the title.
             for (int i = 0; i < 33; ++i) c.updatedAt += "Ж";
         },
         false},
        {"the API's own fields",
         [](SongCard& c) {
             // A source digest that is not hex, a version of 0 and the greatest 32-bit counts all
             // pass, so code that uses these fields cannot rely on validation to have limited
             // them.
             c.sourceSha256 = "anything";
             c.version = 0;
             c.noteCount = c.layerCount = 4'294'967'295u;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so that one row's edit does not reach the next.
        SongCard card = good;
        c.edit(card);
        EXPECT_EQ(validate_song_metadata(card), c.valid);
        EXPECT_EQ(validate_song_card(client(), card).has_value(), c.valid);
    }
}

TEST(SongRecords, TheSongAddressMustBeTheExpectedTextExactly) {
    const auto base = parse_song_list_response(list_of(card_json()));
    ASSERT_TRUE(base.has_value());
    const SongCard good = base->songs.at(0);
    EXPECT_EQ(validate_song_card(client(), good), good);

    const std::string path = "/api/v1/music/nbs/" + std::string(digest);
    // The comparison is of text, not of meaning. Port 443 is the default for https and host names
    // ignore case, yet both spellings are refused. The last entry moves the digest's first digit
    // to its end, which gives a well-formed digest that is not this card's.
    for (const std::string& url : {
             song_url() + "/",
             song_url() + "?v=1",
             song_url() + "#x",
             origin() + ":443" + path,
             "https://" + core::ascii_uppered(host()) + path,
             "https://cdn." + host() + path,
             "http://" + host() + path,
             origin() + "/api/v1/music/nbs/" + std::string(digest).substr(1) + "0",
         }) {
        SongCard card = good;
        card.url = url;
        EXPECT_EQ(validate_song_card(client(), card),
                  std::unexpected(ApiErrorKind::InvalidResponse))
            << url;
    }

    // One bad card among fifty fails the whole list.
    std::vector<SongCard> cards(50, good);
    // The bad card sits inside the list, so looking at the first or last card alone would miss it.
    // Restoring it below shows that it was the sole cause.
    cards[36].url += "/";
    EXPECT_EQ(validate_song_cards(client(), cards), std::unexpected(ApiErrorKind::InvalidResponse));
    cards[36] = good;
    EXPECT_EQ(validate_song_cards(client(), cards), cards);

    // The id has capitals and an underscore, which a card's id may not have, and still passes: the
    // card's id rule does not apply to the playing song.
    NowPlayingSong playing{"Any_Id", "t", "a", std::string(digest), song_url(), true, "x"};
    EXPECT_EQ(validate_now_playing_song(client(), playing), playing);
    // Index 10 holds the digest's first 'a'. In upper case it has the same hex value and is
    // refused all the same.
    playing.sha256[10] = 'A';
    EXPECT_EQ(validate_now_playing_song(client(), playing),
              std::unexpected(ApiErrorKind::InvalidResponse));
}

TEST(SongRecords, PageFormKeepsEveryKeyInOrder) {
    const auto read = parse_song_list_response(list_of(card_json("publishedAt")));
    ASSERT_TRUE(read.has_value());
    // A publishedAt that was absent on reading is written as null, so the page finds the key in
    // each card. The duration read as 180 comes out as 180.0.
    EXPECT_EQ(core::write_json_compact(read->songs),
              "[{\"id\":\"my-song-01\",\"title\":\"Колыбельная\",\"author\":\"note_keeper\","
              "\"description\":\"\",\"state\":\"published\",\"version\":2,\"sha256\":\"" +
                  std::string(digest) + "\",\"sourceSha256\":\"\",\"url\":\"" + song_url() +
                  "\",\"durationSeconds\":180.0,\"noteCount\":4294967295,\"layerCount\":0,"
                  "\"byteSize\":1048576,\"usesExtendedRange\":true,\"onServer\":false,"
                  "\"updatedAt\":\"2026-12-01T10:00:00Z\",\"publishedAt\":null}]");

    // The warnings are deliberately out of alphabetical order, which would show any sorting on the
    // way out.
    const SongResponse response{read->songs.at(0), {"b", "a"}};
    const auto written = core::write_json_compact(response);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->starts_with("{\"song\":{\"id\":\"my-song-01\""));
    EXPECT_TRUE(written->ends_with("},\"warnings\":[\"b\",\"a\"]}"));

    // Writing does not validate: "d" and "u" are no digest and no address. The line break in the
    // title must come out as the two characters \n.
    const NowPlayingSong song{"s", "T\n", "a", "d", "u", false, "x"};
    EXPECT_EQ(core::write_json_compact(std::optional<NowPlayingSong>(song)),
              R"({"songId":"s","title":"T\n","author":"a","sha256":"d","url":"u",)"
              R"("paused":false,"updatedAt":"x"})");
    EXPECT_EQ(core::write_json_compact(std::optional<NowPlayingSong>()), "null");
}

TEST(SongRecords, LowerCaseHexTest) {
    // Empty text has no offending character and gives false, so this answer alone does not make a
    // digest; the length needs its own check.
    EXPECT_FALSE(has_non_lowercase_hex(""));
    EXPECT_FALSE(has_non_lowercase_hex("09af"));
    EXPECT_TRUE(has_non_lowercase_hex("09aF"));
    EXPECT_TRUE(has_non_lowercase_hex("g"));
}

}  // namespace
}  // namespace tamsel::music
