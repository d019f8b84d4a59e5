// The player's skin on the network: a 64 × 64 PNG with an arm model, stored by the API under the
// SHA-256 of its bytes and served from "api/v1/skins/<sha256>" on the API host.
//
// This unit holds the records exchanged with the API and the page, the local check of an image
// before it is uploaded, the check of every skin the API describes, and the three requests on
// "api/v1/account/skin". The commands (commands/skin_commands.hpp) add the session around them.
//
//     auto png = decode_skin_png(request.pngBase64);          // "TMS-SKIN-0001" when refused
//     auto skin = upload_skin(client, token.view(), request);  // PUT, the answer checked
//
// Nothing here keeps state: every call asks the API afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/api_client.hpp"
#include "core/json_record.hpp"

namespace tamsel::api {

// The arm model, "classic" or "slim"; any other text is refused wherever one is read.
enum class SkinModel : std::uint8_t { Classic, Slim };

// The player's skin as the API describes it; handed to the page with the keys in this order.
struct Skin {
    // SHA-256 of the stored PNG, 64 lower-case hexadecimal digits.
    std::string sha256;
    SkinModel model = SkinModel::Classic;
    // Where the stored PNG is served: exactly skin_image_address(client, sha256).
    std::string url;
    // As the API words it, at most 64 bytes; never parsed.
    std::string updatedAt;

    friend bool operator==(const Skin&, const Skin&) = default;
};

// The answer to GET and PUT: {"skin": Skin or null}; a missing "skin" reads as null.
struct SkinResponse {
    std::optional<Skin> skin;

    friend bool operator==(const SkinResponse&, const SkinResponse&) = default;
};

// set_skin's "request" argument, and unchanged the body of the upload.
struct SetSkinRequest {
    // The PNG file in standard, padded base64.
    std::string pngBase64;
    SkinModel model = SkinModel::Classic;

    friend bool operator==(const SetSkinRequest&, const SetSkinRequest&) = default;
};

// The skin's own failures, beside the API kinds of its exchanges.
enum class SkinError : std::uint8_t {
    InvalidFile,  // the image fails the local check of an upload
    NotStored,    // the API's skin is not the image sent, or the sent image cannot be digested
};

// "skin file is invalid", "skin operation failed".
std::string_view to_string(SkinError error);

inline constexpr std::string_view skin_endpoint = "api/v1/account/skin";
// Followed by the image's sha256, relative to the API's base address.
inline constexpr std::string_view skin_image_prefix = "api/v1/skins/";

inline constexpr std::size_t max_skin_base64_bytes = 44'000;
inline constexpr std::size_t min_skin_png_bytes = 67;
inline constexpr std::size_t max_skin_png_bytes = 32'768;
inline constexpr std::uint32_t skin_png_side = 64;
inline constexpr std::size_t max_skin_updated_at_bytes = 64;

// The local check of an upload: `png_base64` must be canonical standard base64 of 1 to 44,000
// characters, decoding to 67 to 32,768 bytes that begin with the PNG signature and an IHDR chunk
// of a 64 × 64, 8-bit, truecolour (with or without alpha), non-interlaced image. Nothing after the
// header's fields is examined (not its CRC, no later chunk). The decoded bytes, or
// InvalidFile. Pure.
std::expected<std::vector<std::uint8_t>, SkinError> decode_skin_png(std::string_view png_base64);

// The address the API serves an image from: the base address joined with "api/v1/skins/" and
// `sha256`, by the same resolution as every endpoint; PolicyRejected when that fails.
std::expected<std::string, ApiErrorKind> skin_image_address(const ApiClient& client,
                                                            std::string_view sha256);

// The check of every skin the API describes, in this order: "sha256" exactly 64 of 0-9 a-f,
// "updatedAt" at most 64 bytes, then "url" byte for byte equal to skin_image_address (so an
// explicit ":443", a trailing slash, a query, another host or another digest are refused). The
// model is not examined further and nothing is fetched. InvalidResponse, or PolicyRejected when
// the expected address cannot be formed.
std::expected<Skin, ApiErrorKind> validate_skin(const ApiClient& client, Skin skin);

// GET api/v1/account/skin with the bearer token, read by the API's answer rules: the checked
// skin, or nullopt when the player has none.
std::expected<std::optional<Skin>, ApiErrorKind> fetch_skin(const ApiClient& client,
                                                            std::string_view access_token);

// PUT api/v1/account/skin with `request` as compact JSON: the checked skin the API now holds. An
// answer without a skin is InvalidResponse. The skin's digest is not compared with the upload's
// here; its model is the API's, whatever was asked for.
std::expected<Skin, ApiErrorKind> upload_skin(const ApiClient& client,
                                              std::string_view access_token,
                                              const SetSkinRequest& request);

// The skin removal's status table (its answer is never read): 204 succeeds (nullopt), 400 is
// Rejected, 401 Unauthorized, 503 Unavailable, and every other status, 200 and 403 included,
// InvalidResponse.
std::optional<ApiErrorKind> kind_for_skin_removal(int status);

// DELETE api/v1/account/skin with the bearer token, judged by kind_for_skin_removal.
std::expected<void, ApiErrorKind> remove_skin(const ApiClient& client,
                                              std::string_view access_token);

}  // namespace tamsel::api

template <>
struct tamsel::core::JsonEnum<tamsel::api::SkinModel> {
    static constexpr std::string_view name = "SkinModel";
    static constexpr std::pair<tamsel::api::SkinModel, std::string_view> values[] = {
        {tamsel::api::SkinModel::Classic, "classic"}, {tamsel::api::SkinModel::Slim, "slim"}};
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::Skin> {
    static constexpr std::string_view name = "Skin";
    static constexpr auto fields = std::make_tuple(
        json_field("sha256", &tamsel::api::Skin::sha256),
        json_field("model", &tamsel::api::Skin::model), json_field("url", &tamsel::api::Skin::url),
        json_field("updatedAt", &tamsel::api::Skin::updatedAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::SkinResponse> {
    static constexpr std::string_view name = "SkinResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("skin", &tamsel::api::SkinResponse::skin));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::SetSkinRequest> {
    static constexpr std::string_view name = "SetSkinRequest";
    static constexpr auto fields =
        std::make_tuple(json_field("pngBase64", &tamsel::api::SetSkinRequest::pngBase64),
                        json_field("model", &tamsel::api::SetSkinRequest::model));
};
