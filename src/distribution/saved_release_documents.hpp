// The saved release documents: beside each installation, the exact bytes of the manifest and of
// its signature envelope last verified online, so that a launch without the API can prove again,
// offline, which release the game directory is meant to hold.
//
// Two files in the ".tamsel" folder, never re-serialised (the signature covers the exact bytes):
// "release-manifest.json" (at most 8 MiB) and "release-manifest.sig.json" (at most 16 KiB). Each
// is replaced atomically on its own; the pair is not, so a save that fails between them leaves a
// pair that no longer verifies until a later save replaces both. Nothing here deletes them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.hpp"
#include "distribution/install_error.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"
#include "manifest/trusted_keys.hpp"
#include "net/url.hpp"

namespace tamsel::distribution {

inline constexpr std::string_view saved_manifest_file_name = "release-manifest.json";
inline constexpr std::string_view saved_signature_file_name = "release-manifest.sig.json";
// Below the online limits: a manifest above 8 MiB can be installed but not saved.
inline constexpr std::uint64_t max_saved_manifest_bytes = 8'388'608;
inline constexpr std::uint64_t max_saved_signature_bytes = 16'384;

// The pair read back.
struct SavedReleaseDocuments {
    std::string manifest_bytes;
    std::string signature_bytes;

    friend bool operator==(const SavedReleaseDocuments&, const SavedReleaseDocuments&) = default;
};

// Writes the manifest file, then the signature file, each through a temporary sibling that is
// forced to disk and renamed over its target, both relative to ".tamsel" as reached from the
// game directory's held root without following a link (`layout` gives the files' paths). A document
// above its limit is InvalidState and nothing is written; a ".tamsel" folder that cannot be
// examined is Io, one that is a link (or not a folder, or below a link) ReparsePoint, both before
// anything is written; any write, flush or rename failure is Io and ends the save (the manifest
// file may then already hold the new bytes). The temporary files of an earlier save whose process
// was killed are removed first. Callers ignore a failure: the saved pair is only a fall-back for
// offline launches.
std::expected<void, InstallError> save_release_manifest_files(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    std::string_view manifest_bytes, std::string_view signature_bytes);

// Both files, read relative to ".tamsel" as the save reaches it, or nothing when either is
// absent, unreadable, above its limit, not a regular file, or reached through a link (".tamsel"
// itself included). No reason is given.
std::optional<SavedReleaseDocuments> load_release_manifest_files(
    const game_folder::GameFolder& game);

// The offline proof: verify_client_manifest with `artifact_origin` and the two mod CDN origins
// allowed and `sequence` as the lowest sequence, then the manifest's sequence must equal
// `sequence` and its channel `channel` (the releaseId is not compared). Every failure is
// InvalidResponse. The launch passes its API base address as the origin, the channel beta and
// the installed sequence. Reads no file, makes no request.
std::expected<manifest::ClientManifest, api::ApiErrorKind> verify_release_documents(
    const net::Url& artifact_origin, const SavedReleaseDocuments& documents,
    manifest::ReleaseChannel channel, const manifest::TrustedKeys& trusted_keys,
    std::uint64_t sequence);

}  // namespace tamsel::distribution
