// The space estimate: an upper bound of the bytes an installation may still write (downloads,
// the temporary copy beside each placed file, the rollback backup of each file it replaces, and a
// fixed reserve), compared with the free space of the game directory's volume before anything is
// downloaded, so that an installation only starts when it can also be rolled back.
#pragma once

#include <cstdint>
#include <expected>

#include "distribution/artifact_store.hpp"
#include "distribution/install_error.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"

namespace tamsel::distribution {

// Always part of the estimate: 256 MiB.
inline constexpr std::uint64_t install_space_reserve = 0x10000000;

// The reserve, plus for every manifest file without an intact store entry its size (the
// download; a damaged entry is deleted on the way), plus for every client file its size again
// (the temporary copy) and the current length of the file at its target (the backup). Each
// target is reached as the apply reaches it: from the game directory's held root, one folder at a
// time without following a link, and examined relative to its folder. A client path that is
// empty, holds a backslash, a NUL or a part that is not a plain name, that has a link, a file or
// any other node where one of its folders must be (a linked "mods" or "assets/objects"), or whose
// target is a link, a folder or any other node than a regular file, is ReparsePoint, so such a
// release is refused before any download; a target that cannot be examined (a folder on the way
// missing or unreadable, a dangling link) adds nothing. A sum beyond 64 bits is SizeMismatch.
// Store errors pass unchanged. The store entries are checked through `proofs` when given. The
// files are examined on up to `workers` threads; the failure returned is the first in manifest
// order (a sum beyond 64 bits only when no file fails).
std::expected<std::uint64_t, InstallError> required_install_space(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    const manifest::ClientManifest& manifest, game_folder::ProvenFiles* proofs = nullptr,
    std::size_t workers = 1);

// Free space equal to the requirement passes; less is InsufficientDiskSpace.
std::expected<void, InstallError> check_free_space(std::uint64_t free_bytes,
                                                   std::uint64_t required);

// The estimate compared with available_disk_space of the layout's root; the first failure of the
// estimate or of reading the free space (DiskSpaceUnknown) is returned as it is.
std::expected<void, InstallError> ensure_install_space(const game_folder::GameFolder& game,
                                                       const game_folder::ManagedLayout& layout,
                                                       const manifest::ClientManifest& manifest,
                                                       game_folder::ProvenFiles* proofs = nullptr,
                                                       std::size_t workers = 1);

}  // namespace tamsel::distribution
