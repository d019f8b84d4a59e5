// The launcher's folders in a managed game directory and the path-safety checks every writer of
// that directory relies on: nothing under a managed root may be a link (or, on Windows, any other
// reparse point), folders are created and trees removed only below a given root without following
// a link, names taken from outside pass one component rule, and free space is read for the volume
// that holds a path.
//
// Every unexpected kind of entry (a link, a path outside its root, a part that is not a plain name,
// a file where a folder must be) is FolderError::UnsafePath; every system failure is
// FolderError::Io holding the system's error. Nothing is retried and nothing already created or
// removed is undone. The operations keep no state and take no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"

namespace tamsel::game_folder {

// The four folders of one game directory. All exist and are real folders (no links) when a layout
// is handed out; a layout is a plain value that each command prepares for itself.
struct ManagedLayout {
    // The game directory with every link resolved, as the system reports its real path.
    std::filesystem::path root;
    // root / ".tamsel": the launcher's own folder.
    std::filesystem::path managed_dir;
    // managed_dir / "artifacts": the content-addressed artifact store.
    std::filesystem::path artifacts_dir;
    // managed_dir / "staging": where downloads are written before they enter the store; a sibling
    // of the store, not inside it.
    std::filesystem::path staging_dir;
};

// A game directory prepared for one command: its layout, whose paths are kept for messages, for
// the proofs' keys and for what the system is handed by path, and its root held open, through
// which the command reaches everything below it. `folder` must outlive every walk made from it.
struct PreparedGameFolder {
    ManagedLayout layout;
    GameFolder folder;
};

// Prepares a game directory: the root must be absolute and hold no ".." part (UnsafeRoot,
// nothing created); it is created with any missing parents, must not itself be a link (links
// higher up are fine), is resolved to its real path and opened by that path, once; ".tamsel",
// "artifacts" and "staging" are then created below the held root, one level at a time, never
// through a link (a link, a file or any other entry in the way is UnsafePath).
std::expected<PreparedGameFolder, FolderError> prepare_game_folder(
    const std::filesystem::path& game_directory);

// The layout of prepare_game_folder, its root let go.
std::expected<ManagedLayout, FolderError> prepare_managed_layout(
    const std::filesystem::path& game_directory);

// Why a game directory the player chose cannot be used: its text cannot name one (nothing was
// created), or preparing its layout failed.
class GameDirectoryError {
public:
    static GameDirectoryError invalid() { return GameDirectoryError(std::nullopt); }
    static GameDirectoryError layout(FolderError error) {
        return GameDirectoryError(std::move(error));
    }

    bool is_invalid() const { return !layout_; }
    // The preparation's failure; null for an invalid text.
    const FolderError* folder_error() const { return layout_ ? &*layout_ : nullptr; }
    // Gives up the preparation's failure, for conversions that consume this value.
    std::optional<FolderError> take_folder_error() && { return std::move(layout_); }

    // "game directory is invalid", or the preparation's failure's text.
    std::string to_string() const;

    friend bool operator==(const GameDirectoryError&, const GameDirectoryError&) = default;

private:
    explicit GameDirectoryError(std::optional<FolderError> layout) : layout_(std::move(layout)) {}

    std::optional<FolderError> layout_;
};

// The check made before a game directory chosen by the player is saved: the text must be an
// absolute path ending in a plain name, without a ".." part or a NUL, and must not name an
// existing regular file (all invalid, nothing created); then its layout is prepared and dropped.
std::expected<void, GameDirectoryError> prepare_game_directory_layout(
    std::string_view game_directory);

// Succeeds when the path's own entry (a link is not followed) exists and is not a link; a failure
// to read it, a missing path included, is Io.
std::expected<void, FolderError> check_not_reparse_point(const std::filesystem::path& path);

// Succeeds when the path's own entry (a link is not followed) is a folder: a link, a file or any
// other entry where the folder must be is UnsafePath; a failure to read it, a missing path
// included, is Io.
std::expected<void, FolderError> check_real_folder(const std::filesystem::path& path);

// Whether a name taken from outside may become one file or folder name: 1 to 120 ASCII bytes, no
// control byte and none of "*/:<>?\| and the double quote, not ending in a blank or ".", and no
// device stem (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any letter case, before the first ".").
bool validate_path_component(std::string_view name);

// A text comparison, not a part-by-part one: after every leading "\\?\" is removed from both and
// A-Z are folded to lower case, whether the path starts with the prefix. A folder "Games2" starts
// with "Games".
bool path_has_prefix_ci(std::string_view path, std::string_view prefix);

// The rest of `path` below `root` when the parts of `root` (prefix, root separator, names; "."
// and empty parts dropped) are, one for one and exactly, the leading parts of `path`; nullopt
// otherwise. An empty remainder means the path is the root. The remainder may hold ".." parts:
// the operations below refuse them.
std::optional<std::filesystem::path> remainder_under_root(const std::filesystem::path& root,
                                                          const std::filesystem::path& path);
bool is_under_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Joins a relative path, its parts separated by "/" or "\", onto a folder, part by part with the
// platform's separator; empty parts are skipped. Nothing is refused: the callers' own rules (the
// manifest's path rule) decide which paths are acceptable.
std::filesystem::path join_relative(const std::filesystem::path& folder, std::string_view relative);

// Creates every missing folder from `root` down to `path`, one level at a time and relative to the
// folder above, never following a link. The root must exist and be a real folder; the path must
// lie under it with plain names only (else UnsafePath, nothing created). An existing entry must
// be a real folder (a link or a file in the way is UnsafePath); an entry that appears between the
// check and the creation is accepted when it is a real folder. A path equal to the root only
// checks the root.
std::expected<void, FolderError> create_dir_all_safely(const std::filesystem::path& root,
                                                       const std::filesystem::path& path);

// Removes the folder `path` and everything below it, relative to the folder above and without
// following a link (remove_tree, however deep the tree): the path must lie under `root` with plain
// names only, every folder on the way must be a real folder, and a link anywhere in the tree stops
// the removal with UnsafePath before the link is touched. A missing folder is Io (NotFound). The
// first failure ends the removal; what was removed before it stays removed.
std::expected<void, FolderError> remove_tree_under_root(const std::filesystem::path& root,
                                                        const std::filesystem::path& path);

// The free bytes of the volume holding an existing path. A failure to read them, or a volume that
// reports none free, is DiskSpaceUnknown.
std::expected<std::uint64_t, FolderError> available_disk_space(const std::filesystem::path& path);

// One mounted volume: where it is mounted (as text) and its free bytes.
struct VolumeMount {
    std::string mount_point;
    std::uint64_t free_bytes = 0;

    friend bool operator==(const VolumeMount&, const VolumeMount&) = default;
};

// Of the volumes whose mount point path_has_prefix_ci accepts as a prefix of `path`, the one whose
// mount point has the most parts; on a tie the one listed later. nullopt when none matches. This is
// how a volume list (Windows drives and mounted folders) is matched to a path.
std::optional<VolumeMount> longest_mount_match(std::span<const VolumeMount> mounts,
                                               std::string_view path);

// The launcher's folders as "/"-separated paths from the game directory's root.
inline constexpr std::string_view managed_folder_relative = ".tamsel";
inline constexpr std::string_view artifacts_folder_relative = ".tamsel/artifacts";
inline constexpr std::string_view staging_folder_relative = ".tamsel/staging";

// `path` as a "/"-separated path from `root` ("" for the root itself), or nullopt when it does not
// lie below `root` (remainder_under_root). Its parts are taken as they stand: one that is not a
// plain name ("..") is left in for the walk to refuse.
std::optional<std::string> relative_below(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

// `path`, a path below the layout's root, as a "/"-separated path from the root ("" for the root
// itself). A path outside the root, or with a part that is not a plain name, is UnsafePath.
std::expected<std::string, FolderError> relative_to_root(const ManagedLayout& layout,
                                                         const std::filesystem::path& path);

}  // namespace tamsel::game_folder
