/*
 * Checks which home snapshots are accepted, how an accepted one is written back as JSON, and how
 * fetching one over the network succeeds or fails. Snapshot texts are put together from a Parts
 * value, whose defaults form a valid answer, so a case changes only what it is about. Text cases
 * go through parsing and then the size rules without a network. The fetch tests use a
 * SessionNetwork, whose server either gives its own snapshot or an answer injected on the home
 * route.
 */
#include "api/home.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/read_json.hpp"
#include "api/session_network.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"

namespace tamsel::api {
namespace {

using testing::SessionNetwork;

// Injected answers are attached to this key, so it has to match the method, host and path that
// fetch_home_snapshot asks for.
const devnet::RouteKey home_route{"GET", std::string(devnet::api_host),
                                  std::string(devnet::home_path)};

// Counts units, not bytes: 120 copies of a four-byte character make 480 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// The values go between the quotes unescaped. Callers can therefore pass JSON escapes on purpose,
// but must escape a quote or backslash themselves.
std::string news_item(std::string_view id, std::string_view title, std::string_view summary,
                      std::string_view published) {
    return R"({"id":")" + std::string(id) + R"(","title":")" + std::string(title) +
           R"(","summary":")" + std::string(summary) + R"(","publishedAt":")" +
           std::string(published) + R"("})";
}

// Gives "[]" for a count of 0. The comma goes before every item but the first, so the list stays
// valid JSON at any length and a refusal can only be due to its size.
std::string news_list(std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += ",";
        // Two items may share an id: nothing relates them.
        list += news_item("n", "t", "s", "");
    }
    return list + "]";
}

// A snapshot in the API's form with the parts a case varies.
struct Parts {
    // snapshot_text puts the quotes around this one, as it does for checked, so it holds only the
    // contents of a string.
    std::string registration = "https://localhost/register";
    // Raw JSON that brings its own quotes, as do state, counts and news. That lets a case put a
    // number, null or an object in its place.
    std::string environment = R"("production")";
    std::string state = R"("online")";
    // Ends with its own comma because checkedAt always follows; when a case empties it, the object
    // is still well formed.
    std::string counts = R"("onlinePlayers":3,"maxPlayers":50,)";
    std::string checked = "2026-01-01T00:00:00Z";
    std::string news = "[" + news_item("a", "Title", "Summary", "2026-01-01") + "]";
    // Extra members start with their own comma, since they are added after the last member of the
    // object.
    std::string capabilities_extra;
    std::string server_extra;
    // Added after the closing brace of the whole snapshot, to test what may follow it.
    std::string tail;
};

// Joins the parts without checking them, so the text is only as valid as they are. With empty
// counts the server object reads {"state":"online","checkedAt":"2026-01-01T00:00:00Z"}.
std::string snapshot_text(const Parts& p) {
    return R"({"capabilities":{"localAccounts":true,"microsoftAccounts":false,"registrationUrl":")" +
           p.registration + R"(","environment":)" + p.environment + p.capabilities_extra +
           R"(},"server":{"state":)" + p.state + "," + p.counts + R"("checkedAt":")" + p.checked +
           "\"" + p.server_extra + R"(},"news":)" + p.news + "}" + p.tail;
}

// Reading and the size rules together, as fetch_home_snapshot applies them to a body.
bool accepted(const std::string& body) {
    // The size rules run only on a snapshot that parsed, since there is nothing to dereference
    // otherwise. A false result does not tell which of the two steps refused the text.
    auto snapshot = parse_answer<HomeSnapshot>(body);
    return snapshot && validate_home_snapshot(*snapshot);
}

TEST(HomeSnapshot, ShapeAndSizeRules) {
    struct Case {
        const char* name;
        Parts parts;
        bool accepted;
    };
    // Each call starts from fresh defaults and returns its own copy, so no change carries over
    // from one row to another.
    auto with = [](auto change) {
        Parts p;
        change(p);
        return p;
    };
    const std::string four_byte = "\xF0\x9F\x8E\xB5";  // U+1F3B5, four UTF-8 bytes
    // Most limits come as a pair, the largest accepted value and the one just past it, such as 20
    // and 21 news items. Counts must fit in 32 unsigned bits, hence 4294967295 passes and
    // 4294967296 does not. They must also be written as plain integers: 1e2 is refused although it
    // equals 100. The counts are not compared with each other, so 90 online of at most 10 is
    // accepted.
    const std::vector<Case> cases = {
        {"the base form", Parts{}, true},
        {"no news", with([](Parts& p) { p.news = "[]"; }), true},
        {"20 news items", with([](Parts& p) { p.news = news_list(20); }), true},
        {"21 news items", with([](Parts& p) { p.news = news_list(21); }), false},
        {"news null", with([](Parts& p) { p.news = "null"; }), false},
        {"registrationUrl empty", with([](Parts& p) { p.registration = ""; }), true},
        {"registrationUrl 2048 bytes", with([](Parts& p) { p.registration = repeat("u", 2048); }),
         true},
        {"registrationUrl 2049 bytes", with([](Parts& p) { p.registration = repeat("u", 2049); }),
         false},
        {"checkedAt empty", with([](Parts& p) { p.checked = ""; }), true},
        {"checkedAt 64 bytes", with([](Parts& p) { p.checked = repeat("9", 64); }), true},
        {"checkedAt 65 bytes", with([](Parts& p) { p.checked = repeat("9", 65); }), false},
        {"news id empty", with([](Parts& p) { p.news = "[" + news_item("", "t", "s", "") + "]"; }),
         false},
        {"news id 128 bytes",
         with([&](Parts& p) { p.news = "[" + news_item(repeat("i", 128), "t", "s", "") + "]"; }),
         true},
        {"news id 129 bytes",
         with([&](Parts& p) { p.news = "[" + news_item(repeat("i", 129), "t", "s", "") + "]"; }),
         false},
        {"title empty", with([](Parts& p) { p.news = "[" + news_item("a", "", "s", "") + "]"; }),
         false},
        {"title of 120 four-byte characters (480 bytes)", with([&](Parts& p) {
             // Exactly at the limit: 120 times 4 is 480 bytes.
             p.news = "[" + news_item("a", repeat(four_byte, 120), "s", "") + "]";
         }),
         true},
        {"title of 121 four-byte characters", with([&](Parts& p) {
             // One character more makes 484 bytes, so the title is refused even though 121 is far
             // below 480: the limit is on bytes, not characters.
             p.news = "[" + news_item("a", repeat(four_byte, 121), "s", "") + "]";
         }),
         false},
        {"title 481 bytes written as escapes", with([&](Parts& p) {
             // Each six-character escape decodes to the single byte "A", so the decoded title has
             // 481 bytes, one over the limit.
             p.news = "[" + news_item("a", repeat("\\u0041", 481), "s", "") + "]";
         }),
         false},
        {"summary empty", with([](Parts& p) { p.news = "[" + news_item("a", "t", "", "") + "]"; }),
         false},
        {"summary 1600 bytes",
         with([&](Parts& p) { p.news = "[" + news_item("a", "t", repeat("s", 1600), "") + "]"; }),
         true},
        {"summary 1601 bytes",
         with([&](Parts& p) { p.news = "[" + news_item("a", "t", repeat("s", 1601), "") + "]"; }),
         false},
        {"publishedAt 64 bytes",
         with([&](Parts& p) { p.news = "[" + news_item("a", "t", "s", repeat("p", 64)) + "]"; }),
         true},
        {"publishedAt 65 bytes",
         with([&](Parts& p) { p.news = "[" + news_item("a", "t", "s", repeat("p", 65)) + "]"; }),
         false},
        {"counts absent", with([](Parts& p) { p.counts = ""; }), true},
        {"counts null",
         with([](Parts& p) { p.counts = R"("onlinePlayers":null,"maxPlayers":null,)"; }), true},
        {"counts 0 and 4294967295",
         with([](Parts& p) { p.counts = R"("onlinePlayers":0,"maxPlayers":4294967295,)"; }), true},
        {"more online than the maximum",
         with([](Parts& p) { p.counts = R"("onlinePlayers":90,"maxPlayers":10,)"; }), true},
        {"count -1", with([](Parts& p) { p.counts = R"("onlinePlayers":-1,)"; }), false},
        {"count 4294967296", with([](Parts& p) { p.counts = R"("maxPlayers":4294967296,)"; }),
         false},
        {"count 1.0", with([](Parts& p) { p.counts = R"("onlinePlayers":1.0,)"; }), false},
        {"count 1e2", with([](Parts& p) { p.counts = R"("onlinePlayers":1e2,)"; }), false},
        {"every state", with([](Parts& p) { p.state = R"("maintenance")"; }), true},
        {"state capitalised", with([](Parts& p) { p.state = R"("Online")"; }), false},
        {"state outside the list", with([](Parts& p) { p.state = R"("busy")"; }), false},
        {"environment mock", with([](Parts& p) { p.environment = R"("mock")"; }), true},
        {"environment capitalised", with([](Parts& p) { p.environment = R"("Production")"; }),
         false},
        {"environment not a string", with([](Parts& p) { p.environment = "2"; }), false},
        // Enumerations are their strings only, never the one-key object form.
        {"environment as a one-key object",
         with([](Parts& p) { p.environment = R"({"mock":null})"; }), false},
        {"state as a one-key object", with([](Parts& p) { p.state = R"({"online":null})"; }),
         false},
        {"an extra member in capabilities",
         with([](Parts& p) { p.capabilities_extra = R"(,"skins":true)"; }), false},
        {"a member twice in server", with([](Parts& p) { p.server_extra = R"(,"checkedAt":"")"; }),
         false},
        {"an extra member in a news item", with([](Parts& p) {
             // The item is complete and within the limits; only the unknown member "url" makes it
             // invalid.
             p.news = R"([{"id":"a","title":"t","summary":"s","publishedAt":"","url":"x"}])";
         }),
         false},
        {"news item members in another order", with([](Parts& p) {
             // Members are matched by name, so their order in the text is free.
             p.news = R"([{"publishedAt":"","summary":"s","title":"t","id":"a"}])";
         }),
         true},
        {"a news item without publishedAt",
         with([](Parts& p) { p.news = R"([{"id":"a","title":"t","summary":"s"}])"; }), false},
        {"trailing blanks and line breaks", with([](Parts& p) { p.tail = " \r\n\t\n"; }), true},
        {"a trailing character", with([](Parts& p) { p.tail = "\n;"; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepted(snapshot_text(c.parts)), c.accepted);
    }
    // Top-level members in another order, and one more at the top.
    EXPECT_TRUE(accepted(R"({"news":[],"server":{"state":"unknown","checkedAt":""},)"
                         R"("capabilities":{"environment":"staging","registrationUrl":"",)"
                         R"("microsoftAccounts":true,"localAccounts":false}})"));
    std::string extra = snapshot_text(Parts{});
    // size() - 1 is the position of the closing brace, so the new member lands inside the
    // top-level object. This holds only while the tail is empty, as it is by default.
    extra.insert(extra.size() - 1, R"(,"motd":"")");
    EXPECT_FALSE(accepted(extra));
}

TEST(HomeSnapshot, IsWrittenCompactlyInDeclarationOrderWithNullCounts) {
    Parts parts;
    // Leaves onlinePlayers out altogether. The output must still carry it, as null, so an absent
    // count and a null one are written alike.
    parts.counts = R"("maxPlayers":50,)";
    // The members are deliberately out of declaration order, so the expected text can only come
    // from the writer's own ordering and not from echoing the input. The escaped quotes must be
    // escaped again on the way out.
    parts.news = R"([{"summary":"S \"q\"","publishedAt":"","title":"Т","id":"a"}])";
    const auto snapshot = parse_answer<HomeSnapshot>(snapshot_text(parts)).value();
    EXPECT_EQ(core::write_json_compact(core::to_json(snapshot)).value(),
              R"({"capabilities":{"localAccounts":true,"microsoftAccounts":false,)"
              R"("registrationUrl":"https://localhost/register","environment":"production"},)"
              R"("server":{"state":"online","onlinePlayers":null,"maxPlayers":50,)"
              R"("checkedAt":"2026-01-01T00:00:00Z"},)"
              R"("news":[{"id":"a","title":"Т","summary":"S \"q\"","publishedAt":""}]})");
}

TEST(FetchHomeSnapshot, AsksWithoutCredentialsAndTakesTheStandInSnapshot) {
    SessionNetwork net;
    auto snapshot = fetch_home_snapshot(net.client());
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->capabilities.localAccounts);
    EXPECT_EQ(snapshot->server.state, ServerState::Online);
    EXPECT_FALSE(snapshot->news.empty());

    const auto requests = net.server().requests();
    // One fetch must make one request; the assertion also protects the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, devnet::home_path);
    EXPECT_EQ(requests[0].body, "");
    // A null lookup means the header is absent, not merely empty.
    EXPECT_EQ(requests[0].header("Authorization"), nullptr);
}

TEST(FetchHomeSnapshot, FailuresAreTheirKinds) {
    struct Case {
        const char* name;
        devnet::Answer answer;
        ApiErrorKind kind;
    };
    Parts too_many;
    // One item over the limit in otherwise valid JSON, so the refusal comes from the size rules
    // and shows that the fetch applies them.
    too_many.news = news_list(21);
    // The kinds do not simply follow the status class: 400 and 403 are Rejected, while 404 counts
    // as InvalidResponse, the same as an answer of 200 whose body cannot be used.
    const std::vector<Case> cases = {
        {"snapshot refused by the size rules", devnet::Response::json(200, snapshot_text(too_many)),
         ApiErrorKind::InvalidResponse},
        {"empty body", devnet::Response::json(200, ""), ApiErrorKind::InvalidResponse},
        {"401 although nothing was presented", devnet::Response::error(401, "no"),
         ApiErrorKind::Unauthorized},
        {"503", devnet::Response::error(503, "busy"), ApiErrorKind::Unavailable},
        {"400", devnet::Response::error(400, "bad"), ApiErrorKind::Rejected},
        {"403", devnet::Response::error(403, "forbidden"), ApiErrorKind::Rejected},
        {"404", devnet::Response::error(404, "none"), ApiErrorKind::InvalidResponse},
        {"dropped", devnet::Script::dropped(), ApiErrorKind::Transport},
    };
    SessionNetwork net;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The network is shared by all cases, so each injected answer has to be used up by the
        // single fetch below; one left over would reach the next case.
        net.server().inject(home_route, c.answer);
        auto snapshot = fetch_home_snapshot(net.client());
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error(), c.kind);
    }
}

}  // namespace
}  // namespace tamsel::api
