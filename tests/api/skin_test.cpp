#include "api/skin.hpp"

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
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"
#include "devnet/skin_routes.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "net/http.hpp"
#include "support/skin_images.hpp"

namespace tamsel::api {
namespace {

// A std::string, so that it can be joined to literals with + below.
const std::string apex(build::apex_domain);

using testing::png_base64;
using testing::png_bytes;
using testing::PngShape;
using testing::sha256_of;

// An empty shape is the accepted 8-bit RGBA image. The other rows name just the fields that differ
// from it, so every refusal comes from the field shown.
TEST(SkinImageCheck, HeaderTable) {
    struct Case {
        const char* what;
        PngShape shape;
        bool accepted;
    };
    // The size limits are inclusive at both ends: 67 and 32,768 bytes pass, 66 and 32,769 do not.
    // A width of 64 << 8 is 16,384, stored as the bytes 00 00 40 00; a reader that picked up the
    // wrong byte of the field would take it for 64. The chunk type is compared with its case.
    const Case cases[] = {
        {"8-bit RGBA", {}, true},
        {"8-bit RGB", {.colour_type = 2}, true},
        {"greyscale", {.colour_type = 0}, false},
        {"palette", {.colour_type = 3}, false},
        {"greyscale with alpha", {.colour_type = 4}, false},
        {"unknown colour type", {.colour_type = 7}, false},
        {"16-bit RGBA", {.bit_depth = 16}, false},
        {"4-bit", {.bit_depth = 4}, false},
        {"Adam7 interlacing", {.interlace = 1}, false},
        {"compression method 1", {.compression = 1}, false},
        {"filter method 1", {.filter = 1}, false},
        {"64 x 32", {.height = 32}, false},
        {"32 x 64", {.width = 32}, false},
        {"128 x 128", {.width = 128, .height = 128}, false},
        {"width 64 << 8", {.width = 64u << 8}, false},
        {"not a PNG signature", {.signature = false}, false},
        {"first chunk not the header", {.first_chunk = "IDAT"}, false},
        {"header type in lower case", {.first_chunk = "ihdr"}, false},
        {"66 bytes", {.size = 66}, false},
        {"67 bytes", {.size = 67}, true},
        {"32,768 bytes", {.size = 32'768}, true},
        {"32,769 bytes", {.size = 32'769}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = png_bytes(c.shape);
        // The text comes from our own encoder, so a refusal here is about the bytes and not about
        // the base64.
        const auto decoded = decode_skin_png(core::base64_encode(bytes));
        if (c.accepted) {
            ASSERT_TRUE(decoded.has_value()) << to_string(decoded.error());
            // Decoding hands back the very bytes that went in; the image is neither re-encoded nor
            // trimmed.
            EXPECT_EQ(*decoded, bytes);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), SkinError::InvalidFile);
        }
    }
}

// Every image must have one text form. The refused texts are near relatives of two accepted ones,
// most of which a lenient decoder would read.
TEST(SkinImageCheck, OnlyTheCanonicalBase64TextIsTaken) {
    // 67 bytes end in one byte: "AA==" (two pad characters); 32,768 bytes end in two: one pad.
    const std::string short_text = png_base64({.size = 67});
    const std::string long_text = png_base64({.size = 32'768});
    // The edits below cut and replace characters counted from the end. They hit the intended ones
    // only if the texts end this way.
    ASSERT_TRUE(short_text.ends_with("AA=="));
    ASSERT_TRUE(long_text.ends_with("A=") && !long_text.ends_with("=="));
    // 32,768 bytes are 10,922 groups of three and two bytes over, so 10,923 groups of four
    // characters: 43,692. The largest allowed image thus stays below the 44,000 characters of the
    // last row.
    ASSERT_EQ(long_text.size(), 43'692u);
    // Both starting texts must pass, or the refusals below would prove nothing about the edits.
    ASSERT_TRUE(decode_skin_png(short_text).has_value());
    ASSERT_TRUE(decode_skin_png(long_text).has_value());

    std::string in_lines;
    // 43,692 characters give 574 full lines and a last one of 68, with a break before every line
    // but the first.
    for (std::size_t at = 0; at < long_text.size(); at += 76) {
        if (at > 0) in_lines += "\r\n";
        in_lines += long_text.substr(at, 76);
    }
    std::string url_safe = png_base64();
    // If the text held no such character, the replacement below could leave it unchanged, and it
    // would rightly be accepted.
    ASSERT_NE(url_safe.find('/'), std::string::npos);  // from the header's CRC
    // The two alphabets differ in these two characters only; the rest of the text stays as it is.
    for (char& c : url_safe) c = c == '/' ? '_' : c == '+' ? '-' : c;
    // Counted from the end, "AA==" has its second 'A' at size - 3. That character gives two bits
    // to the last byte and four to nothing. 'B' sets the lowest of the four, so the byte would
    // still decode to 0 and a second text would stand for the same image.
    std::string unused_bits = short_text;
    unused_bits[unused_bits.size() - 3] = 'B';  // "AB==": a 1 in the bits no byte uses

    // Several edits keep the length a multiple of four, so a length check alone would not catch
    // them: "A===" for "AA==", a blank in front with one pad less at the end, and '=' in place of
    // the fifth character. The 44,004 characters are also 11,001 whole groups from the right
    // alphabet, so that row is about size and not form.
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"lines of 76 characters", in_lines},
        {"padding removed (two)", short_text.substr(0, short_text.size() - 2)},
        {"padding removed (one)", long_text.substr(0, long_text.size() - 1)},
        {"one pad too many", short_text.substr(0, short_text.size() - 4) + "A==="},
        {"URL-safe alphabet", url_safe},
        {"leading blank", " " + short_text.substr(0, short_text.size() - 4) + "AA="},
        {"trailing newline", short_text + "\n"},
        {"pad inside the text", "iVBO=" + short_text.substr(5)},
        {"unused bits set", unused_bits},
        {"over 44,000 characters", std::string(44'004, 'A')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_skin_png(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), SkinError::InvalidFile);
    }
}

// A client for `base` (offline: building makes no request).
ApiClient client_for(const std::string& base) {
    auto client = build_api_client(base);
    // ASSERT cannot be used in a function that returns a value. The error text is evaluated only
    // when the expectation fails, so a good client is never asked for its error.
    EXPECT_TRUE(client.has_value()) << to_string(client.error());
    return std::move(client.value());
}

TEST(SkinCheck, TheUrlMustBeTheImageAddressExactly) {
    const std::string sha = sha256_of(png_bytes({}));
    // The digest of a different image: well formed, but not the one the skin names.
    const std::string other_sha = sha256_of(png_bytes({.colour_type = 2}));
    const std::string address = "https://" + apex + "/api/v1/skins/" + sha;
    // Two clients with different base addresses, since the expected image address follows the
    // client's host.
    const ApiClient api = client_for("https://" + apex + "/");
    const ApiClient staging = client_for("https://staging." + apex + "/");
    // Ties the address written by hand to the one the code builds. Without it the near misses
    // below could all be refused merely because `address` was wrong.
    ASSERT_EQ(skin_image_address(api, sha).value(), address);

    std::string upper_host = "https://" + apex + "/api/v1/skins/" + sha;
    for (std::size_t i = 8; i < 8 + apex.size(); ++i) {
        upper_host[i] = char(std::toupper(static_cast<unsigned char>(upper_host[i])));
    }
    std::string upper_digest_in_url = address;
    // The digest is the last 64 characters of the address. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (std::size_t i = address.size() - 64; i < address.size(); ++i) {
        upper_digest_in_url[i] = char(std::toupper(static_cast<unsigned char>(address[i])));
    }
    std::string upper_sha = sha;
    for (char& c : upper_sha) c = char(std::toupper(static_cast<unsigned char>(c)));

    // Clients are held by pointer so that a row can choose its host; both outlive the table.
    struct Case {
        const char* what;
        const ApiClient* client;
        Skin skin;
        bool accepted;
    };
    const auto skin = [&](std::string digest, std::string url, std::string updated) {
        return Skin{std::move(digest), SkinModel::Slim, std::move(url), std::move(updated)};
    };
    // The address is compared as text, not by meaning: ":443" is the default port for https and an
    // upper-case host names the same host, yet both are refused. The rows with a malformed digest
    // repeat it in the url, so the two agree and the form of the digest is what is wrong.
    // updatedAt is limited by length, 64 bytes being the most that passes; its content is not read
    // as a date.
    const Case cases[] = {
        {"the image address", &api, skin(sha, address, "2026-01-01T00:00:00Z"), true},
        {"empty updatedAt", &api, skin(sha, address, ""), true},
        {"updatedAt of 64 bytes", &api, skin(sha, address, std::string(64, 'x')), true},
        {"updatedAt of 65 bytes", &api, skin(sha, address, std::string(65, 'x')), false},
        {"the staging host's own address", &staging,
         skin(sha, "https://staging." + apex + "/api/v1/skins/" + sha, ""), true},
        {"the apex address on a staging client", &staging, skin(sha, address, ""), false},
        {"explicit :443", &api, skin(sha, "https://" + apex + ":443/api/v1/skins/" + sha, ""),
         false},
        {"trailing slash", &api, skin(sha, address + "/", ""), false},
        {"query", &api, skin(sha, address + "?v=1", ""), false},
        {"empty fragment", &api, skin(sha, address + "#", ""), false},
        {"another host", &api, skin(sha, "https://cdn." + apex + "/api/v1/skins/" + sha, ""),
         false},
        {"host in upper case", &api, skin(sha, upper_host, ""), false},
        {"http", &api, skin(sha, "http://" + apex + "/api/v1/skins/" + sha, ""), false},
        {"another digest in the url", &api,
         skin(sha, "https://" + apex + "/api/v1/skins/" + other_sha, ""), false},
        {"digest in the url in upper case", &api, skin(sha, upper_digest_in_url, ""), false},
        {"relative url", &api, skin(sha, "/api/v1/skins/" + sha, ""), false},
        {"sha256 in upper case", &api,
         skin(upper_sha, "https://" + apex + "/api/v1/skins/" + upper_sha, ""), false},
        {"sha256 of 63 digits", &api,
         skin(sha.substr(1), "https://" + apex + "/api/v1/skins/" + sha.substr(1), ""), false},
        {"sha256 of 65 digits", &api,
         skin(sha + "0", "https://" + apex + "/api/v1/skins/" + sha + "0", ""), false},
        {"sha256 with a non-hex digit", &api,
         skin("g" + sha.substr(1), "https://" + apex + "/api/v1/skins/g" + sha.substr(1), ""),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A skin that passes comes back unchanged, and every refusal has the same error, so
        // callers cannot tell which rule was broken.
        const auto checked = validate_skin(*c.client, c.skin);
        if (c.accepted) {
            ASSERT_TRUE(checked.has_value()) << to_string(checked.error());
            EXPECT_EQ(*checked, c.skin);
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), ApiErrorKind::InvalidResponse);
        }
    }
}

TEST(SkinRecords, AnswerShapes) {
    const std::string sha(64, 'a');
    // The first raw literal ends in a quotation mark that belongs to the JSON; the literal after
    // the digest begins with the mark that closes it. The same joint recurs in the rows below.
    const std::string skin_object =
        R"({"sha256":")" + sha + R"(","model":"slim","url":"https://h/x","updatedAt":"t"})";
    // The address is not an image address and the time is no date. Reading checks the form of the
    // record; the address is left to validate_skin.
    const Skin skin{sha, SkinModel::Slim, "https://h/x", "t"};
    struct Case {
        const char* what;
        std::string text;
        std::optional<SkinResponse> read;  // nullopt: refused
    };
    // The outer "skin" key may be missing and then counts as null, but inside a skin all four keys
    // are required and a fifth is refused. Keys may come in any order, and the array form goes by
    // position: the outer array holds the skin, the inner one its four values. The model must be a
    // plain string in the exact case.
    const Case cases[] = {
        {"a skin", R"({"skin":)" + skin_object + "}", SkinResponse{skin}},
        {"null", R"({"skin":null})", SkinResponse{}},
        {"no skin key", "{}", SkinResponse{}},
        {"array forms", R"([[")" + sha + R"(","slim","https://h/x","t"]])", SkinResponse{skin}},
        {"keys in another order",
         R"({"skin":{"updatedAt":"t","url":"https://h/x","model":"slim","sha256":")" + sha +
             R"("}})",
         SkinResponse{skin}},
        {"a fifth key in the skin",
         R"({"skin":{"sha256":")" + sha +
             R"(","model":"slim","url":"https://h/x","updatedAt":"t","cape":null}})",
         std::nullopt},
        {"a key missing", R"({"skin":{"sha256":")" + sha + R"(","model":"slim","url":"u"}})",
         std::nullopt},
        {"skin twice", R"({"skin":null,"skin":null})", std::nullopt},
        {"another top-level key", R"({"skin":null,"ok":true})", std::nullopt},
        {"model in another case",
         R"({"skin":{"sha256":")" + sha + R"(","model":"Slim","url":"u","updatedAt":""}})",
         std::nullopt},
        {"unknown model",
         R"({"skin":{"sha256":")" + sha + R"(","model":"wide","url":"u","updatedAt":""}})",
         std::nullopt},
        {"model as a one-key object",
         R"({"skin":{"sha256":")" + sha + R"(","model":{"slim":null},"url":"u","updatedAt":""}})",
         std::nullopt},
        {"model as a one-key object in the array form",
         R"([[")" + sha + R"(",{"slim":null},"https://h/x","t"]])", std::nullopt},
        {"skin of the wrong type", R"({"skin":"none"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = parse_answer<SkinResponse>(c.text);
        // Two kinds of nothing meet here: an empty `read` means that the text is refused, while a
        // SkinResponse{} in it means that the text is accepted and says the player has no skin.
        if (c.read) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), ApiErrorKind::InvalidResponse);
        }
    }

    // What the page and the upload get: objects, keys in declaration order, models as strings.
    EXPECT_EQ(core::write_json_compact(skin).value(), skin_object);
    // The short base64 is no complete image. Writing a request does not check it; that is the job
    // of decode_skin_png.
    EXPECT_EQ(core::write_json_compact(SetSkinRequest{"iVBORw==", SkinModel::Classic}).value(),
              R"({"pngBase64":"iVBORw==","model":"classic"})");
}

// The stand-in's skin routes called directly, without a wire.
class StandInSkins {
public:
    // Both directories share the same accounts, so a token issued by the login in bearer() is
    // known to the skin routes. accounts_ has to be declared before skins_: members are built in
    // the order of declaration, and skins_ is built from it.
    StandInSkins() : accounts_(std::make_shared<devnet::AccountDirectory>()), skins_(accounts_) {}

    // A bearer header for a fresh session of `username` (a seeded account).
    devnet::Header bearer(std::string_view username) {
        std::string password;
        for (const auto& account : devnet::demo_accounts()) {
            if (account.username == username) password = account.password;
        }
        // The handler is called directly, so the content type and body that a client would send
        // are filled in by hand.
        devnet::Request login;
        login.method = "POST";
        login.headers = {{"Content-Type", "application/json"}};
        login.body = core::write_json_compact(
                         core::JsonValue(core::JsonObject{{"username", std::string(username)},
                                                          {"password", password}}))
                         .value();
        // std::get throws if the login answers with anything but a plain response, which ends the
        // test with an error instead of a misleading status.
        const auto answer = std::get<devnet::Response>(accounts_->login(login));
        EXPECT_EQ(answer.status, 200);
        const auto session = core::parse_json(answer.body).value();
        for (const auto& member : session.as_object()) {
            if (member.key == "accessToken")
                return {"Authorization", "Bearer " + member.value.as_string()};
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so a header still has to be
        // returned.
        ADD_FAILURE() << "no access token";
        return {};
    }

    devnet::Response call(std::string_view method, std::vector<devnet::Header> headers,
                          std::string body = {}) {
        devnet::Request request;
        request.method = std::string(method);
        request.path = std::string(devnet::account_skin_path);
        request.headers = std::move(headers);
        request.body = std::move(body);
        // Whatever is neither GET nor PUT goes to remove, so a mistyped method would delete the
        // player's skin.
        const auto answer = method == "GET"   ? skins_.get(request)
                            : method == "PUT" ? skins_.put(request)
                                              : skins_.remove(request);
        return std::get<devnet::Response>(answer);
    }

    // No router takes a path apart here, so the digest is passed as the route parameter. The
    // request has no Authorization header: images are served to anyone who names the digest.
    int image_status(std::string_view sha) {
        devnet::Request request;
        request.method = "GET";
        request.params = {{"sha", std::string(sha)}};
        return std::get<devnet::Response>(skins_.image(request)).status;
    }

    devnet::SkinDirectory& skins() { return skins_; }

private:
    std::shared_ptr<devnet::AccountDirectory> accounts_;
    devnet::SkinDirectory skins_;
};

TEST(StandInSkinRoutes, PlayersAreKnownByTheirTokensAndUploadsAreReadStrictly) {
    StandInSkins api;
    const devnet::Header json{"Content-Type", "application/json"};
    const auto demo = api.bearer("demo");
    const std::string upload = R"({"pngBase64":")" + png_base64() + R"(","model":"slim"})";

    // The upload itself is acceptable, so what the three requests get wrong is the credential:
    // missing, unknown, or without its scheme.
    for (const auto* method : {"GET", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(api.call(method, {json}, upload).status, 401);
        EXPECT_EQ(api.call(method, {json, {"Authorization", "Bearer nope"}}, upload).status, 401);
        // "Bearer " is 7 characters, so what is left is the bare token of a live session; it must
        // not be enough.
        EXPECT_EQ(api.call(method, {json, {"Authorization", demo.value.substr(7)}}, upload).status,
                  401)
            << "the token without its scheme";
    }

    // Every row carries the demo player's good token, so the 400 comes from the content and not
    // from the sign-in. For the unpadded row, 67 bytes give 92 characters and the first 90 leave
    // out the "==".
    const struct {
        const char* what;
        std::vector<devnet::Header> headers;
        std::string body;
    } refused[] = {
        {"no Content-Type", {demo}, upload},
        {"text/plain", {demo, {"Content-Type", "text/plain"}}, upload},
        {"unknown key",
         {demo, json},
         R"({"pngBase64":")" + png_base64() + R"(","model":"slim","cape":1})"},
        {"model in another case",
         {demo, json},
         R"({"pngBase64":")" + png_base64() + R"(","model":"Slim"})"},
        {"unpadded base64",
         {demo, json},
         R"({"pngBase64":")" + png_base64({.size = 67}).substr(0, 90) + R"(","model":"slim"})"},
        {"64 x 32",
         {demo, json},
         R"({"pngBase64":")" + png_base64({.height = 32}) + R"(","model":"slim"})"},
        {"32,769 bytes",
         {demo, json},
         R"({"pngBase64":")" + png_base64({.size = 32'769}) + R"(","model":"slim"})"},
        {"not a PNG",
         {demo, json},
         R"({"pngBase64":")" + png_base64({.signature = false}) + R"(","model":"slim"})"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(api.call("PUT", c.headers, c.body).status, 400) << c.what;
    }
    // A refused upload must not leave a skin behind, not even a partly read one.
    EXPECT_EQ(api.skins().skin_of("demo"), std::nullopt);

    const auto put = api.call("PUT", {demo, json}, upload);
    EXPECT_EQ(put.status, 200);
    // Reading the skin back gives the same text that the upload was answered with.
    EXPECT_EQ(api.call("GET", {demo}).body, put.body);
    EXPECT_EQ(api.call("DELETE", {demo}).status, 204);
    // Removing is repeatable: the second call finds no skin and still reports success.
    EXPECT_EQ(api.call("DELETE", {demo}).status, 204) << "nothing left to remove";
    EXPECT_EQ(api.call("GET", {demo}).body, R"({"skin":null})");
}

TEST(StandInSkinRoutes, AnImageIsServedWhileSomePlayerWearsIt) {
    StandInSkins api;
    const devnet::Header json{"Content-Type", "application/json"};
    const auto demo = api.bearer("demo");
    const auto keeper = api.bearer("note_keeper");
    // The digest of the default image, which both players upload below.
    const std::string sha = sha256_of(png_bytes({}));
    const std::string upload = R"({"pngBase64":")" + png_base64() + R"(","model":"classic"})";

    ASSERT_EQ(api.call("PUT", {demo, json}, upload).status, 200);
    ASSERT_EQ(api.call("PUT", {keeper, json}, upload).status, 200);
    // Two uploads of the same bytes make one image, because images are kept by digest and not by
    // player.
    EXPECT_EQ(api.skins().image_count(), 1u);
    EXPECT_EQ(api.image_status(sha), 200);
    // This has the length and digits of a digest, but neither player has uploaded an image for it.
    EXPECT_EQ(api.image_status(std::string(64, '0')), 404);

    // The demo player goes first, so one wearer is left and the image must stay.
    ASSERT_EQ(api.call("DELETE", {demo}).status, 204);
    EXPECT_EQ(api.image_status(sha), 200);
    EXPECT_EQ(api.skins().skin_of("note_keeper")->sha256, sha);
    // Wearing another image takes the last wearer's old one away.
    ASSERT_EQ(
        api.call("PUT", {keeper, json},
                 R"({"pngBase64":")" + png_base64({.colour_type = 2}) + R"(","model":"slim"})")
            .status,
        200);
    EXPECT_EQ(api.image_status(sha), 404);
    // The one image left is the new RGB one; without the cleanup of the old image there would be
    // two.
    EXPECT_EQ(api.skins().image_count(), 1u);
}

}  // namespace
}  // namespace tamsel::api
