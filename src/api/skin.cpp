#include "api/skin.hpp"

#include <algorithm>
#include <array>

#include "api/read_json.hpp"
#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/json_writer.hpp"

namespace tamsel::api {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view header_chunk_type = "IHDR";
constexpr std::size_t sha256_hex_length = 64;

// Byte offsets of the IHDR fields, which follow the signature (0-7), the chunk length (8-11)
// and the chunk type (12-15).
constexpr std::size_t type_offset = 12;
constexpr std::size_t width_offset = 16;
constexpr std::size_t height_offset = 20;
constexpr std::size_t bit_depth_offset = 24;
constexpr std::size_t colour_type_offset = 25;
constexpr std::size_t compression_offset = 26;
constexpr std::size_t filter_offset = 27;
constexpr std::size_t interlace_offset = 28;

constexpr std::uint8_t colour_truecolour = 2;
constexpr std::uint8_t colour_truecolour_alpha = 6;

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// The header fields of an image the game can wear. The length bound comes first, so every offset
// below lies inside the bytes.
bool is_skin_png(std::span<const std::uint8_t> png) {
    if (png.size() < min_skin_png_bytes || png.size() > max_skin_png_bytes) return false;
    if (!std::equal(png_signature.begin(), png_signature.end(), png.begin())) return false;
    if (!std::equal(header_chunk_type.begin(), header_chunk_type.end(),
                    png.begin() + type_offset)) {
        return false;
    }
    if (read_be32(png, width_offset) != skin_png_side) return false;
    if (read_be32(png, height_offset) != skin_png_side) return false;
    if (png[bit_depth_offset] != 8) return false;
    const std::uint8_t colour = png[colour_type_offset];
    if (colour != colour_truecolour && colour != colour_truecolour_alpha) return false;
    return png[compression_offset] == 0 && png[filter_offset] == 0 && png[interlace_offset] == 0;
}

}  // namespace

std::string_view to_string(SkinError error) {
    switch (error) {
        case SkinError::InvalidFile:
            return "skin file is invalid";
        case SkinError::NotStored:
            return "skin operation failed";
    }
    return "skin operation failed";
}

std::expected<std::vector<std::uint8_t>, SkinError> decode_skin_png(std::string_view png_base64) {
    const auto refused = [] { return std::unexpected(SkinError::InvalidFile); };
    // Bounded before decoding, so an oversized text costs nothing.
    if (png_base64.empty() || png_base64.size() > max_skin_base64_bytes ||
        png_base64.size() % 4 != 0) {
        return refused();
    }
    auto png = core::base64_decode(png_base64);
    if (!png || !is_skin_png(*png)) return refused();
    // The strict decoder already takes only the canonical text; encoding again keeps that
    // promise independent of the decoder.
    if (core::base64_encode(*png) != png_base64) return refused();
    return std::move(*png);
}

std::expected<std::string, ApiErrorKind> skin_image_address(const ApiClient& client,
                                                            std::string_view sha256) {
    std::string path(skin_image_prefix);
    path += sha256;
    auto address = client.endpoint(path);
    if (!address) return std::unexpected(ApiErrorKind::PolicyRejected);
    return address->href();
}

std::expected<Skin, ApiErrorKind> validate_skin(const ApiClient& client, Skin skin) {
    if (!core::is_lower_hex(skin.sha256, sha256_hex_length)) {
        return std::unexpected(ApiErrorKind::InvalidResponse);
    }
    if (skin.updatedAt.size() > max_skin_updated_at_bytes) {
        return std::unexpected(ApiErrorKind::InvalidResponse);
    }
    const auto expected = skin_image_address(client, skin.sha256);
    if (!expected) return std::unexpected(expected.error());
    // Text equality: the page loads the image from this very string, and the page's policy lets
    // images come only from the API host.
    if (skin.url != *expected) return std::unexpected(ApiErrorKind::InvalidResponse);
    return skin;
}

std::expected<std::optional<Skin>, ApiErrorKind> fetch_skin(const ApiClient& client,
                                                            std::string_view access_token) {
    auto answer =
        read_json<SkinResponse>(client, ApiRequest::get(skin_endpoint).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    if (!answer->skin) return std::optional<Skin>{};
    auto skin = validate_skin(client, std::move(*answer->skin));
    if (!skin) return std::unexpected(skin.error());
    return std::optional<Skin>(std::move(*skin));
}

std::expected<Skin, ApiErrorKind> upload_skin(const ApiClient& client,
                                              std::string_view access_token,
                                              const SetSkinRequest& request) {
    // Only text that is not UTF-8 fails to write; such a request cannot be sent.
    const auto body = core::write_json_compact(request);
    if (!body) return std::unexpected(ApiErrorKind::Transport);
    auto answer = read_json<SkinResponse>(
        client, ApiRequest::put(skin_endpoint, *body).with_bearer(access_token));
    if (!answer) return std::unexpected(answer.error());
    if (!answer->skin) return std::unexpected(ApiErrorKind::InvalidResponse);
    return validate_skin(client, std::move(*answer->skin));
}

std::optional<ApiErrorKind> kind_for_skin_removal(int status) {
    switch (status) {
        case 204:
            return std::nullopt;
        case 400:
            return ApiErrorKind::Rejected;
        case 401:
            return ApiErrorKind::Unauthorized;
        case 503:
            return ApiErrorKind::Unavailable;
        default:
            // 403 included: the removal has its own table, not that of the JSON answers.
            return ApiErrorKind::InvalidResponse;
    }
}

std::expected<void, ApiErrorKind> remove_skin(const ApiClient& client,
                                              std::string_view access_token) {
    const auto status =
        read_status(client, ApiRequest::remove(skin_endpoint).with_bearer(access_token));
    if (!status) return std::unexpected(status.error());
    if (const auto kind = kind_for_skin_removal(*status)) return std::unexpected(*kind);
    return {};
}

}  // namespace tamsel::api
