/*
 * Checks, stores and serves players' skins. A handler first turns the request into an account,
 * except the public image route, and only then takes the mutex that guards two maps: nick to skin
 * record, and digest to image bytes with a count of wearers. An upload is parsed, decoded, checked
 * and hashed before the lock, then swapped in under it. The two maps must change together, because
 * each skin record accounts for one wearer of the image it names.
 */
#include "devnet/skin_routes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "devnet/stand_in_network.hpp"

namespace tamsel::devnet {
namespace {

struct UploadBody {
    std::string pngBase64;
    std::string model;
};

}  // namespace
}  // namespace tamsel::devnet

// A specialization must stand in a namespace enclosing its template, so the devnet namespaces are
// closed around it, and it must come before put first uses read_record with this type.
template <>
struct tamsel::core::JsonRecord<tamsel::devnet::UploadBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("pngBase64", &tamsel::devnet::UploadBody::pngBase64),
                        json_field("model", &tamsel::devnet::UploadBody::model));
};

namespace tamsel::devnet {
namespace {

// Leaves room for the largest image: 32,768 bytes take 10,923 groups of four characters, or
// 43,692. Text of 44,000 characters can still decode to 33,000 bytes, so the decoded size is
// checked again.
constexpr std::size_t max_upload_text = 44'000;
constexpr std::size_t max_image_bytes = 32'768;
constexpr std::size_t image_side = 64;
constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};

// Reads four bytes, most significant first: 00 00 00 40 gives 64. The caller must ensure that
// offset + 3 is inside the vector. Each byte is widened before its shift, since a plain byte would
// be promoted to signed int.
std::uint32_t read_be32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Enough of a PNG check for a stand-in: the signature, a first IHDR chunk and its size in pixels.
bool looks_like_skin(const std::vector<std::uint8_t>& png) {
    constexpr std::string_view ihdr = "IHDR";
    // The size test must come first: the later terms read up to byte 23 and rely on && stopping
    // early for shorter input.
    return png.size() >= 24 && png.size() <= max_image_bytes &&
           std::equal(png_signature.begin(), png_signature.end(), png.begin()) &&
           std::equal(ihdr.begin(), ihdr.end(), png.begin() + 12) &&
           read_be32(png, 16) == image_side && read_be32(png, 20) == image_side;
}

core::JsonValue skin_json(const StoredSkin& skin) {
    return core::JsonValue(core::JsonObject{
        {"sha256", skin.sha256},
        {"model", skin.model},
        {"url",
         "https://" + std::string(api_host) + std::string(skin_image_path_prefix) + skin.sha256},
        {"updatedAt", skin.updated_at},
    });
}

// The pointer is read only during the call, so callers may pass one into the map while they hold
// the mutex.
Response skin_answer(const StoredSkin* skin) {
    const core::JsonValue body(
        core::JsonObject{{"skin", skin != nullptr ? skin_json(*skin) : core::JsonValue(nullptr)}});
    // Built here from ASCII text: the writer cannot fail on it.
    return Response::json(200, core::write_json_compact(body).value_or("{}"));
}

Response unauthorized() {
    return Response::error(401, "invalid session");
}

}  // namespace

SkinDirectory::SkinDirectory(std::shared_ptr<const AccountDirectory> accounts)
    : accounts_(std::move(accounts)) {}

// Returns a copy, which stays valid after the lock is released and the player changes skin.
std::optional<StoredSkin> SkinDirectory::skin_of(std::string_view username) const {
    std::lock_guard lock(mutex_);
    const auto found = skins_.find(username);
    if (found == skins_.end()) return std::nullopt;
    return found->second;
}

std::size_t SkinDirectory::image_count() const {
    std::lock_guard lock(mutex_);
    return images_.size();
}

Answer SkinDirectory::get(const Request& request) const {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    std::lock_guard lock(mutex_);
    const auto found = skins_.find(account->username);
    return skin_answer(found != skins_.end() ? &found->second : nullptr);
}

Answer SkinDirectory::put(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    const auto invalid = [] { return Response::error(400, "invalid skin"); };
    if (!is_json_request(request)) return invalid();
    const auto body = core::read_record<UploadBody>(request.body);
    if (!body || (body->model != "classic" && body->model != "slim")) return invalid();
    // Bounds the text before decoding, so an oversized upload costs no decoding work.
    if (body->pngBase64.size() > max_upload_text) return invalid();
    const auto png = core::base64_decode(body->pngBase64);
    if (!png || !looks_like_skin(*png)) return invalid();
    const auto sha256 = core::sha256_hex(std::span(*png));
    if (!sha256) return Response::error(500, "digest unavailable");

    std::lock_guard lock(mutex_);
    // Taking off the old skin first keeps the count right when a player uploads the same image
    // again: a sole wearer goes from 1 to 0, the image is erased, and the lines below store it
    // anew with 1. Without this the count would reach 2 for one player and the image would outlive
    // its last wearer.
    take_off(account->username);
    Image& image = images_[*sha256];
    // Only the first wearer stores the bytes; later ones share them and just raise the count.
    if (image.wearers++ == 0) image.png.assign(png->begin(), png->end());
    StoredSkin& skin = skins_[account->username];
    skin = StoredSkin{*sha256, body->model, iso_time_now()};
    return skin_answer(&skin);
}

Answer SkinDirectory::remove(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    std::lock_guard lock(mutex_);
    take_off(account->username);
    Response gone;
    gone.status = 204;
    return gone;
}

Answer SkinDirectory::image(const Request& request) const {
    std::lock_guard lock(mutex_);
    const auto found = images_.find(request.param("sha"));
    if (found == images_.end()) return Response::error(404, "not found");
    // Content-addressed: the bytes under a digest never change.
    return Response::bytes(found->second.png, "image/png")
        .with_header("Cache-Control", "public, max-age=31536000, immutable");
}

// Takes no lock itself, because put and remove already hold the non-recursive mutex. The skin
// record is erased last, since its digest is needed to find the image.
void SkinDirectory::take_off(const std::string& username) {
    const auto worn = skins_.find(username);
    if (worn == skins_.end()) return;
    const auto image = images_.find(worn->second.sha256);
    if (image != images_.end() && --image->second.wearers == 0) images_.erase(image);
    skins_.erase(worn);
}

// Each handler holds a share of the directory, so it lives as long as the routes do, even if the
// caller drops the returned pointer.
std::shared_ptr<SkinDirectory> add_skin_routes(Server& server,
                                               std::shared_ptr<const AccountDirectory> accounts) {
    auto directory = std::make_shared<SkinDirectory>(std::move(accounts));
    const std::string host(api_host);
    const std::string account_skin(account_skin_path);
    server.route({"GET", host, account_skin},
                 [directory](const Request& request) { return directory->get(request); });
    server.route({"PUT", host, account_skin},
                 [directory](const Request& request) { return directory->put(request); });
    server.route({"DELETE", host, account_skin},
                 [directory](const Request& request) { return directory->remove(request); });
    server.route({"GET", host, std::string(skin_image_path_prefix) + "{sha}"},
                 [directory](const Request& request) { return directory->image(request); });
    return directory;
}

}  // namespace tamsel::devnet
