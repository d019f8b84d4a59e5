#include "game_folder/managed_layout.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/volume.hpp"

namespace tamsel::game_folder {

namespace {

namespace stdfs = std::filesystem;
using platform::IoError;
using platform::IoErrorKind;

constexpr std::string_view managed_folder_name = ".tamsel";
constexpr std::string_view artifacts_folder_name = "artifacts";
constexpr std::string_view staging_folder_name = "staging";

constexpr std::size_t max_component_length = 120;

// ---- parts of a path --------------------------------------------------------------------------

enum class PartKind : std::uint8_t { RootName, RootDirectory, CurrentDirectory, Parent, Name };

struct PathPart {
    PartKind kind;
    stdfs::path text;

    friend bool operator==(const PathPart&, const PathPart&) = default;
};

// The platform's parts of a path. Empty parts (a trailing separator) and "." after the first part
// are dropped, as the system ignores them when it resolves the path; keeping them would let
// "/game/./x" escape the part-by-part root comparison and let "link/" be read through the link.
std::vector<PathPart> path_parts(const stdfs::path& path) {
    std::vector<PathPart> parts;
    auto it = path.begin();
    if (path.has_root_name()) {
        parts.push_back({PartKind::RootName, *it});
        ++it;
    }
    if (path.has_root_directory()) {
        parts.push_back({PartKind::RootDirectory, *it});
        ++it;
    }
    for (; it != path.end(); ++it) {
        const stdfs::path& part = *it;
        if (part.empty()) continue;
        if (part == ".") {
            if (parts.empty()) parts.push_back({PartKind::CurrentDirectory, part});
            continue;
        }
        parts.push_back({part == ".." ? PartKind::Parent : PartKind::Name, part});
    }
    return parts;
}

stdfs::path path_from_parts(std::span<const PathPart> parts) {
    stdfs::path path;
    for (const auto& part : parts) path /= part.text;
    return path;
}

// The path without empty or "." parts, so that a trailing separator never makes the system
// follow a final link while the own attributes of the name are read.
stdfs::path clean_path(const stdfs::path& path) {
    const auto parts = path_parts(path);
    return path_from_parts(parts);
}

bool holds_parent_part(std::span<const PathPart> parts) {
    return std::ranges::any_of(parts,
                               [](const PathPart& part) { return part.kind == PartKind::Parent; });
}

// The parts of `path` after those of `root`, or nullopt when the path is not under the root.
std::optional<std::vector<PathPart>> remainder_parts(const stdfs::path& root,
                                                     const stdfs::path& path) {
    const auto root_parts = path_parts(root);
    auto path_parts_list = path_parts(path);
    if (root_parts.size() > path_parts_list.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), path_parts_list.begin())) {
        return std::nullopt;
    }
    path_parts_list.erase(path_parts_list.begin(),
                          path_parts_list.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
    return path_parts_list;
}

// The remainder as plain names only: a ".." (or any other non-name) below a root could leave it.
std::expected<std::vector<std::string>, FolderError> plain_remainder(const stdfs::path& root,
                                                                     const stdfs::path& path) {
    auto parts = remainder_parts(root, path);
    if (!parts) return std::unexpected(FolderError::unsafe_path());
    std::vector<std::string> names;
    names.reserve(parts->size());
    for (const auto& part : *parts) {
        if (part.kind != PartKind::Name) return std::unexpected(FolderError::unsafe_path());
        names.push_back(platform::utf8_of(part.text));
    }
    return names;
}

// ---- attribute checks -------------------------------------------------------------------------

FolderError io(IoError error) {
    return FolderError::io_error(std::move(error));
}

// A folder that must already exist, opened by path: not a link, a real folder.
std::expected<platform::Directory, FolderError> open_root_folder(const stdfs::path& root) {
    if (auto checked = check_real_folder(root); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto directory = platform::Directory::open(root);
    if (!directory) return std::unexpected(io(directory.error()));
    return std::move(*directory);
}

// Opens an existing child that must be a real folder. The open itself refuses a link, so an entry
// swapped for a link after the check is still not followed.
std::expected<platform::Directory, FolderError> open_child_folder(const platform::Directory& parent,
                                                                  std::string_view name) {
    const auto attributes = parent.own_attributes(name);
    if (!attributes) return std::unexpected(io(attributes.error()));
    // A link, a file or any other kind of entry is in the way of a folder.
    if (!attributes->is_directory()) return std::unexpected(FolderError::unsafe_path());
    auto child = parent.open_directory(name);
    if (!child) {
        const auto kind = child.error().kind;
        if (kind == IoErrorKind::NotADirectory || kind == IoErrorKind::FilesystemLoop) {
            return std::unexpected(FolderError::unsafe_path());
        }
        return std::unexpected(io(child.error()));
    }
    return std::move(*child);
}

// One level of create_dir_all_safely: the child folder, created when absent, then opened.
std::expected<platform::Directory, FolderError> ensure_child_folder(
    const platform::Directory& parent, std::string_view name) {
    if (parent.own_attributes(name)) return open_child_folder(parent, name);
    // Absent or unreadable: creating it decides which.
    if (auto created = parent.create_directory(name); !created) {
        // Another task may have created it meanwhile; that is fine when it is a real folder.
        if (created.error().kind != IoErrorKind::AlreadyExists) {
            return std::unexpected(io(created.error()));
        }
    }
    return open_child_folder(parent, name);
}

// ---- Windows-style path text ------------------------------------------------------------------

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string_view strip_verbatim_prefixes(std::string_view text) {
    constexpr std::string_view verbatim = "\\\\?\\";
    while (text.starts_with(verbatim)) text.remove_prefix(verbatim.size());
    return text;
}

// Skips one name and the separator after it; returns whether a name was there.
bool skip_name(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && !is_separator(text[length])) ++length;
    text.remove_prefix(length);
    if (!text.empty()) text.remove_prefix(1);
    return length > 0;
}

// The number of parts of a mount point written as text: a drive ("C:") or share ("\\server\share",
// "\\?\UNC\server\share") prefix, the root separator, then every name ("." and empty pieces do
// not count). POSIX mount points ("/", "/mnt/disk") count the same way.
std::size_t mount_point_part_count(std::string_view text) {
    const bool verbatim = text.starts_with("\\\\?\\");
    text = strip_verbatim_prefixes(text);
    std::size_t count = 0;
    if (verbatim && core::ascii_istarts_with(text, "unc\\")) {
        text.remove_prefix(4);
        skip_name(text);
        skip_name(text);
        ++count;
    } else if (!verbatim && text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        text.remove_prefix(2);
        skip_name(text);
        skip_name(text);
        ++count;
    } else if (text.size() >= 2 && text[1] == ':' && core::is_ascii_alpha(text[0])) {
        text.remove_prefix(2);
        ++count;
        if (!text.empty() && is_separator(text.front())) {
            text.remove_prefix(1);
            ++count;
        }
    } else if (!text.empty() && is_separator(text.front())) {
        text.remove_prefix(1);
        ++count;
    }
    // After a share prefix its separator is the root separator.
    while (!text.empty()) {
        std::size_t length = 0;
        while (length < text.size() && !is_separator(text[length])) ++length;
        const auto name = text.substr(0, length);
        if (!name.empty() && name != ".") ++count;
        text.remove_prefix(length);
        if (!text.empty()) text.remove_prefix(1);
    }
    return count;
}

bool is_device_stem(std::string_view stem) {
    const std::string upper = core::ascii_uppered(stem);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

// ---- layout -----------------------------------------------------------------------------------

std::expected<PreparedGameFolder, FolderError> prepare_game_folder(
    const stdfs::path& game_directory) {
    if (!game_directory.is_absolute()) return std::unexpected(FolderError::unsafe_root());
    const auto parts = path_parts(game_directory);
    if (holds_parent_part(parts)) return std::unexpected(FolderError::unsafe_root());
    const auto root = path_from_parts(parts);

    // The root and its parents may be created the ordinary way: links above the game directory
    // are the player's choice; only the directory itself and what is below it are checked.
    std::error_code error;
    stdfs::create_directories(root, error);
    if (error) return std::unexpected(io(platform::os_error(error.value())));

    if (auto checked = check_not_reparse_point(root); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto canonical = platform::real_path(root);
    if (!canonical) return std::unexpected(io(canonical.error()));
    if (auto checked = check_not_reparse_point(*canonical); !checked) {
        return std::unexpected(std::move(checked.error()));
    }

    // The one open of the root by its path: whatever its parents name later, everything below
    // it is reached through this handle.
    auto folder = GameFolder::open(*canonical);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // ".tamsel" first, then the two folders in it.
    for (const auto relative : {artifacts_folder_relative, staging_folder_relative}) {
        if (auto created = folder->walk(relative, WalkMode::Create); !created) {
            return std::unexpected(std::move(created.error()));
        }
    }

    ManagedLayout layout;
    layout.root = std::move(*canonical);
    layout.managed_dir = layout.root / managed_folder_name;
    layout.artifacts_dir = layout.managed_dir / artifacts_folder_name;
    layout.staging_dir = layout.managed_dir / staging_folder_name;
    return PreparedGameFolder{std::move(layout), std::move(*folder)};
}

std::expected<ManagedLayout, FolderError> prepare_managed_layout(
    const stdfs::path& game_directory) {
    auto prepared = prepare_game_folder(game_directory);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return std::move(prepared->layout);
}

std::string GameDirectoryError::to_string() const {
    if (const auto* held = folder_error()) return held->to_string();
    return "game directory is invalid";
}

std::expected<void, GameDirectoryError> prepare_game_directory_layout(
    std::string_view game_directory) {
    // A NUL would cut the name where the system reads it: not a path a player can choose.
    if (game_directory.find('\0') != std::string_view::npos) {
        return std::unexpected(GameDirectoryError::invalid());
    }
    const stdfs::path path = platform::path_from_utf8(game_directory);
    const auto parts = path_parts(path);
    const bool acceptable = path.is_absolute() && !parts.empty() &&
                            parts.back().kind == PartKind::Name && !holds_parent_part(parts) &&
                            !platform::regular_file_check(path_from_parts(parts));
    if (!acceptable) return std::unexpected(GameDirectoryError::invalid());

    if (auto layout = prepare_managed_layout(path); !layout) {
        return std::unexpected(GameDirectoryError::layout(std::move(layout.error())));
    }
    return {};
}

// ---- checks -----------------------------------------------------------------------------------

std::expected<void, FolderError> check_not_reparse_point(const stdfs::path& path) {
    const auto attributes = platform::own_attributes(clean_path(path));
    if (!attributes) return std::unexpected(io(attributes.error()));
    if (attributes->is_symlink()) return std::unexpected(FolderError::unsafe_path());
    return {};
}

std::expected<void, FolderError> check_real_folder(const stdfs::path& path) {
    const auto attributes = platform::own_attributes(path);
    if (!attributes) return std::unexpected(io(attributes.error()));
    // A link, a file or any other kind of entry is in the way of a folder.
    if (!attributes->is_directory()) return std::unexpected(FolderError::unsafe_path());
    return {};
}

bool validate_path_component(std::string_view name) {
    if (name.empty() || name.size() > max_component_length) return false;
    constexpr std::string_view forbidden = "\"*/:<>?\\|";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte < 0x20) return false;
        if (forbidden.find(c) != std::string_view::npos) return false;
    }
    if (name.back() == ' ' || name.back() == '.') return false;
    return !is_device_stem(name.substr(0, name.find('.')));
}

bool path_has_prefix_ci(std::string_view path, std::string_view prefix) {
    path = strip_verbatim_prefixes(path);
    prefix = strip_verbatim_prefixes(prefix);
    return core::ascii_istarts_with(path, prefix);
}

std::optional<stdfs::path> remainder_under_root(const stdfs::path& root, const stdfs::path& path) {
    const auto parts = remainder_parts(root, path);
    if (!parts) return std::nullopt;
    return path_from_parts(*parts);
}

bool is_under_root(const stdfs::path& root, const stdfs::path& path) {
    return remainder_parts(root, path).has_value();
}

stdfs::path join_relative(const stdfs::path& folder, std::string_view relative) {
    stdfs::path joined = folder;
    while (!relative.empty()) {
        std::size_t length = 0;
        while (length < relative.size() && !is_separator(relative[length])) ++length;
        if (length > 0) joined /= platform::path_from_utf8(relative.substr(0, length));
        relative.remove_prefix(length);
        if (!relative.empty()) relative.remove_prefix(1);
    }
    return joined;
}

// ---- creation and removal ---------------------------------------------------------------------

std::expected<void, FolderError> create_dir_all_safely(const stdfs::path& root,
                                                       const stdfs::path& path) {
    // Every part is checked before the first folder is made, so a refused path creates nothing.
    auto names = plain_remainder(root, path);
    if (!names) return std::unexpected(std::move(names.error()));

    auto folder = open_root_folder(clean_path(root));
    if (!folder) return std::unexpected(std::move(folder.error()));
    for (const auto& name : *names) {
        auto child = ensure_child_folder(*folder, name);
        if (!child) return std::unexpected(std::move(child.error()));
        *folder = std::move(*child);
    }
    return {};
}

std::expected<void, FolderError> remove_tree_under_root(const stdfs::path& root,
                                                        const stdfs::path& path) {
    auto names = plain_remainder(root, path);
    if (!names) return std::unexpected(std::move(names.error()));

    // The folder is removed through the folder that holds it, reached from the root one real
    // folder at a time.
    platform::Directory parent;
    std::string target;
    if (names->empty()) {
        // The root itself: the folder above it is reached the way the root's own path is, links
        // above a root being allowed ("." keeps the final-link refusal off that folder's name).
        const auto parts = path_parts(root);
        if (parts.empty() || parts.back().kind != PartKind::Name) {
            return std::unexpected(FolderError::unsafe_path());
        }
        target = platform::utf8_of(parts.back().text);
        auto above = platform::Directory::open(
            path_from_parts(std::span(parts).first(parts.size() - 1)) / ".");
        if (!above) return std::unexpected(io(above.error()));
        parent = std::move(*above);
    } else {
        target = std::move(names->back());
        names->pop_back();
        auto opened = open_root_folder(clean_path(root));
        if (!opened) return std::unexpected(std::move(opened.error()));
        parent = std::move(*opened);
        for (const auto& name : *names) {
            auto child = open_child_folder(parent, name);
            if (!child) return std::unexpected(std::move(child.error()));
            parent = std::move(*child);
        }
    }

    return remove_tree(parent, target);
}

// ---- free space -------------------------------------------------------------------------------

std::expected<std::uint64_t, FolderError> available_disk_space(const stdfs::path& path) {
    const auto free_bytes = platform::available_space(path);
    if (!free_bytes || *free_bytes == 0) return std::unexpected(FolderError::disk_space_unknown());
    return *free_bytes;
}

std::optional<VolumeMount> longest_mount_match(std::span<const VolumeMount> mounts,
                                               std::string_view path) {
    const VolumeMount* chosen = nullptr;
    std::size_t chosen_parts = 0;
    for (const auto& mount : mounts) {
        if (!path_has_prefix_ci(path, mount.mount_point)) continue;
        const std::size_t parts = mount_point_part_count(mount.mount_point);
        // ">=": a later entry wins a tie.
        if (chosen == nullptr || parts >= chosen_parts) {
            chosen = &mount;
            chosen_parts = parts;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return *chosen;
}

// ---- paths from the root ----------------------------------------------------------------------

std::optional<std::string> relative_below(const stdfs::path& root, const stdfs::path& path) {
    const auto remainder = remainder_under_root(root, path);
    if (!remainder) return std::nullopt;
    std::string relative;
    for (const auto& part : *remainder) {
        if (!relative.empty()) relative += '/';
        relative += platform::utf8_of(part);
    }
    return relative;
}

std::expected<std::string, FolderError> relative_to_root(const ManagedLayout& layout,
                                                         const stdfs::path& path) {
    auto relative = relative_below(layout.root, path);
    if (!relative || !split_relative(*relative)) {
        return std::unexpected(FolderError::unsafe_path());
    }
    return std::move(*relative);
}

}  // namespace tamsel::game_folder
