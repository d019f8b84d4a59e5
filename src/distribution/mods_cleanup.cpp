#include "distribution/mods_cleanup.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "distribution/game_folder_access.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/rename.hpp"

namespace tamsel::distribution {

namespace {

namespace stdfs = std::filesystem;
using platform::IoErrorKind;

// What the player finds in "mods-disabled": a byte order mark, then eight lines ended by a line
// feed each (702 bytes).
constexpr std::string_view disabled_mods_note =
    "\xEF\xBB\xBF"
    "Сюда лаунчер «Тамсел» переносит моды, которых нет в сборке сервера.\n"
    "\n"
    "Обычно это остатки старого модпака. Сервер разрешает клиенту не больше 128\n"
    "каналов связи, лишние моды этот предел перебирают, и вход обрывается с надписью\n"
    "«Invalid payload REGISTER!».\n"
    "\n"
    "Ничего не удалено. Чтобы вернуть мод — перенесите его файл обратно в папку mods.\n"
    "Учтите, что при следующем запуске лаунчер снова уберёт его сюда.\n";

bool ends_with_jar(std::string_view name) {
    constexpr std::string_view suffix = ".jar";
    return name.size() >= suffix.size() &&
           core::ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
}

// The unlisted ".jar" files of "mods", in listing order, at most max_mods_moved_per_run.
std::vector<std::string> collect_candidates(std::vector<platform::DirectoryEntry> entries,
                                            const ManagedState& state) {
    std::vector<std::string> candidates;
    for (auto& entry : entries) {
        // Folders, links and FIFOs, sockets or devices are never a mod file.
        if (entry.type != platform::NodeType::Regular) continue;
        if (!core::is_valid_utf8(entry.name) || !ends_with_jar(entry.name)) continue;
        // Listed mods are compared byte for byte: "sodium.jar" on disk is not "mods/Sodium.jar".
        if (state.files.contains(std::string(mods_folder_name) + "/" + entry.name)) continue;
        candidates.push_back(std::move(entry.name));
        if (candidates.size() == max_mods_moved_per_run) break;
    }
    return candidates;
}

// Replaces the explanation file whole, in the held "mods-disabled". A link, a folder or any other
// node at its name is left alone: the rename of the writer would not follow a link, but a planted
// one stays untouched.
void write_note(const platform::Directory& disabled, const stdfs::path& disabled_path) {
    if (const auto own = disabled.own_attributes(disabled_mods_note_name);
        own && !own->is_regular()) {
        return;
    }
    auto writer = platform::AtomicFileWriter::open_in(
        disabled, disabled_mods_note_name,
        disabled_path / platform::path_from_utf8(disabled_mods_note_name));
    if (!writer) return;
    if (!writer->file().write_all(disabled_mods_note)) return;
    // A failed commit leaves its temporary file, which nothing else would remove.
    if (!writer->commit()) (void)disabled.remove_file(writer->temporary_name());
}

// Moves one file under its own name or the first free numbered one; false when it stays.
bool move_aside(const platform::Directory& mods, const std::string& name,
                const platform::Directory& disabled) {
    for (unsigned number = 0; number <= max_disabled_name_number; ++number) {
        const auto moved =
            platform::rename_no_replace(mods, name, disabled, numbered_file_name(name, number));
        if (moved) return true;
        // Taken (a dangling link too): try the next number; any other failure keeps the file.
        if (moved.error().kind != IoErrorKind::AlreadyExists) return false;
    }
    return false;
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned number) {
    if (number == 0) return std::string(name);
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string numbered(stem);
    numbered += '-';
    numbered += std::to_string(number);
    if (dot != std::string_view::npos) numbered += name.substr(dot);
    return numbered;
}

std::expected<std::size_t, InstallError> clean_mods_folder(const game_folder::GameFolder& game,
                                                           const stdfs::path& game_directory,
                                                           const ManagedState& state) {
    // Both folders are reached from the held root one component at a time, and every listing,
    // creation and move is made relative to the folders held, so a link put anywhere on their
    // paths meanwhile cannot send a file elsewhere.
    const platform::Directory& root = game.root();

    // Nothing there to follow (missing, or a dangling link): no mods to clean up.
    if (!root.target_attributes(mods_folder_name)) return 0;
    const auto own = root.own_attributes(mods_folder_name);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    if (!own->is_directory()) return 0;

    auto mods = walk_game_folder(game, mods_folder_name);
    if (!mods) return std::unexpected(std::move(mods.error()));
    auto entries = mods->folder().entries();
    if (!entries) return std::unexpected(InstallError::io(entries.error()));
    const auto candidates = collect_candidates(std::move(*entries), state);
    if (candidates.empty()) return 0;

    if (!root.target_attributes(disabled_mods_folder_name)) {
        // A dangling link holds the name: the creation fails with the system's error.
        if (auto created = root.create_directory(disabled_mods_folder_name); !created) {
            return std::unexpected(InstallError::io(created.error()));
        }
    } else {
        const auto disabled_own = root.own_attributes(disabled_mods_folder_name);
        if (!disabled_own) return std::unexpected(InstallError::io(disabled_own.error()));
        if (disabled_own->is_symlink()) return std::unexpected(InstallError::reparse_point());
        if (!disabled_own->is_directory()) return 0;
    }
    auto disabled = walk_game_folder(game, disabled_mods_folder_name);
    if (!disabled) return std::unexpected(std::move(disabled.error()));

    write_note(disabled->folder(), game_directory / disabled_mods_folder_name);
    std::size_t moved = 0;
    for (const auto& name : candidates) {
        if (move_aside(mods->folder(), name, disabled->folder())) ++moved;
    }
    return moved;
}

}  // namespace tamsel::distribution
