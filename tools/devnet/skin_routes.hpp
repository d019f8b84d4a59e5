// The stand-in API's skins on the API host: each signed-in player's one skin, and the stored
// images served by their SHA-256.
//
//   GET    /api/v1/account/skin   bearer                        -> 200 {"skin": skin | null} | 401
//   PUT    /api/v1/account/skin   bearer, {"pngBase64","model"} -> 200 {"skin": skin} | 400 | 401
//   DELETE /api/v1/account/skin   bearer                        -> 204 | 401
//   GET    /api/v1/skins/<sha256>                               -> 200 image/png | 404 (public)
//
// A skin is {"sha256","model","url","updatedAt"} with url "https://<api host>/api/v1/skins/" and
// the digest, the exact address the launcher accepts. An upload is read as strictly as the
// launcher reads its answers (application/json, no unknown, repeated or missing keys, model
// "classic" or "slim"); its image must be canonical padded base64 of at most 32,768 bytes that
// begin like a 64 × 64 PNG (signature, IHDR, width, height); anything else is 400. Removing a skin
// the player does not have is still 204.
//
// State lives in memory only, behind one mutex shared by every connection thread. An image is kept
// while some player wears it and dropped with its last wearer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view account_skin_path = "/api/v1/account/skin";
inline constexpr std::string_view skin_image_path_prefix = "/api/v1/skins/";

// One player's skin as the stand-in API holds it.
struct StoredSkin {
    std::string sha256;
    std::string model;
    std::string updated_at;

    friend bool operator==(const StoredSkin&, const StoredSkin&) = default;
};

// The players' skins and their images. Thread-safe; every member may be called at any time.
class SkinDirectory {
public:
    explicit SkinDirectory(std::shared_ptr<const AccountDirectory> accounts);

    // The skin a player wears now, by nick.
    std::optional<StoredSkin> skin_of(std::string_view username) const;
    // Images held (each stored once, however many players wear it).
    std::size_t image_count() const;

    // The route handlers.
    Answer get(const Request& request) const;
    Answer put(const Request& request);
    Answer remove(const Request& request);
    Answer image(const Request& request) const;

private:
    struct Image {
        std::string png;
        std::size_t wearers = 0;
    };

    // Drops the player's skin and, with its last wearer, its image. Called with mutex_ held.
    void take_off(const std::string& username);

    std::shared_ptr<const AccountDirectory> accounts_;
    mutable std::mutex mutex_;
    std::map<std::string, StoredSkin, std::less<>> skins_;  // by nick
    std::map<std::string, Image, std::less<>> images_;      // by sha256
};

// Serves the four routes on the API host, knowing players by the bearer tokens `accounts` issued.
std::shared_ptr<SkinDirectory> add_skin_routes(Server& server,
                                               std::shared_ptr<const AccountDirectory> accounts);

}  // namespace tamsel::devnet
