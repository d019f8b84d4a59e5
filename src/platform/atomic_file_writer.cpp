// The writer's naming rule and its steps, the same on every platform; the system's calls are in
// the platform's atomic_file_writer.cpp (atomic_file_writer_system.hpp).
#include "platform/atomic_file_writer.hpp"

#include <utility>

#include "platform/atomic_file_writer_system.hpp"
#include "platform/fs.hpp"
#include "platform/parent_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/random.hpp"

namespace tamsel::platform {

namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(name_alphabet.size() == 62);

constexpr std::size_t random_name_length = 6;

// Locks a temporary file just created under `name` and tells whether the name still names it:
// false when a removal of abandoned temporaries locked it first or removed it before the lock.
// On a file system without such locks the writer goes on unlocked: no removal can lock anything
// there either, so none ever takes its file.
std::expected<bool, IoError> holds_its_name(File& file, const std::filesystem::path& name) {
    auto lock = try_lock_exclusive(file);
    if (lock && *lock == LockAttempt::Busy) return false;
    auto own = file.attributes();
    if (!own) return std::unexpected(own.error());
    auto named = own_attributes(name);
    if (!named) {
        if (named.error().kind == IoErrorKind::NotFound) return false;
        return std::unexpected(named.error());
    }
    return named->same_node(*own);
}

// holds_its_name for a temporary file created in a held folder.
std::expected<bool, IoError> holds_its_name_in(File& file, const Directory& folder,
                                               std::string_view name) {
    auto lock = try_lock_exclusive(file);
    if (lock && *lock == LockAttempt::Busy) return false;
    auto own = file.attributes();
    if (!own) return std::unexpected(own.error());
    auto named = folder.own_attributes(name);
    if (!named) {
        if (named.error().kind == IoErrorKind::NotFound) return false;
        return std::unexpected(named.error());
    }
    return named->same_node(*own);
}

}  // namespace

std::string temporary_file_name(std::string_view file_name, const RandomWordSource& draw) {
    std::string name;
    name.reserve(file_name.size() + 2 + random_name_length);
    name += '.';
    name += file_name;
    name += '.';
    while (name.size() < file_name.size() + 2 + random_name_length) {
        const std::uint32_t word = draw();
        // 62 and 63 have no character; taking them modulo 62 would favour "A" and "B".
        if (word >> 27 == 31) continue;
        name += name_alphabet[word >> 26];
    }
    return name;
}

std::optional<std::string_view> temporary_file_target(std::string_view name) {
    if (name.size() < 2 + 1 + random_name_length || name.front() != '.') return std::nullopt;
    const auto suffix = name.substr(name.size() - random_name_length);
    if (name[name.size() - random_name_length - 1] != '.' ||
        suffix.find_first_not_of(name_alphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    return name.substr(1, name.size() - 2 - random_name_length);
}

std::expected<std::size_t, IoError> remove_abandoned_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target) {
    auto directory = Directory::open(folder);
    if (!directory) {
        if (directory.error().kind == IoErrorKind::NotFound) return 0;
        return std::unexpected(directory.error());
    }
    return remove_abandoned_temporaries(*directory, is_target);
}

std::expected<std::size_t, IoError> remove_abandoned_temporaries(
    const Directory& folder, const std::function<bool(std::string_view)>& is_target) {
    const Directory* directory = &folder;
    auto entries = directory->entries();
    if (!entries) return std::unexpected(entries.error());
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (entry.type != NodeType::Regular) continue;
        const auto target = temporary_file_target(entry.name);
        if (!target || !is_target(*target)) continue;
        auto file = directory->open_regular_file(entry.name, FileAccess::Read);
        if (!file) {
            if (file.error().kind == IoErrorKind::NotFound) continue;
            return std::unexpected(file.error());
        }
        auto lock = try_lock_exclusive(*file);
        if (!lock) return std::unexpected(lock.error());
        if (*lock == LockAttempt::Busy) continue;  // its writer is at work
        // Held by this lock, the name still names this file: a writer never renames onto a
        // temporary name, and one that created it and lost the race for its lock draws another.
        if (auto gone = directory->remove_file(entry.name);
            !gone && gone.error().kind != IoErrorKind::NotFound) {
            return std::unexpected(gone.error());
        }
        ++removed;
    }
    return removed;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path temporary_path,
                                   std::filesystem::path target_path, File file)
    : temporary_path_(std::move(temporary_path)),
      target_path_(std::move(target_path)),
      file_(std::move(file)) {}

std::expected<AtomicFileWriter, IoError> AtomicFileWriter::open(const std::filesystem::path& target,
                                                                bool also_read) {
    return open_with_random_source(target, also_read, random_u32);
}

std::expected<AtomicFileWriter, IoError> AtomicFileWriter::create_for_path(
    const std::filesystem::path& target) {
    return open(target, false);
}

std::expected<AtomicFileWriter, IoError> AtomicFileWriter::create_for_path_buf(
    std::filesystem::path target) {
    return open_with_random_source(std::move(target), false, random_u32);
}

std::expected<AtomicFileWriter, IoError> AtomicFileWriter::open_with_random_source(
    std::filesystem::path target, bool also_read, const RandomWordSource& draw) {
    // "/", "C:\", "x/." and "x/.." name folders just as "x/" does; a sibling of them cannot
    // replace them.
    const std::filesystem::path file_name = target.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path is a directory"));
    }
    // The system would cut the name at a NUL and write somewhere else.
    if (target.native().find(std::filesystem::path::value_type{}) !=
        std::filesystem::path::string_type::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }

    const std::filesystem::path folder = target.parent_path();
    const std::string name_text = utf8_of(file_name);
    for (;;) {
        std::filesystem::path temporary =
            folder / path_from_utf8(temporary_file_name(name_text, draw));
        auto created = detail::create_new_file(temporary, also_read);
        if (!created) return std::unexpected(created.error());
        // Any entry of that name (a link, dangling or not, included) is taken: another name.
        if (!*created) continue;
        File file(std::move(**created));
        auto locked = holds_its_name(file, temporary);
        if (!locked) {
            detail::delete_name(temporary);
            return std::unexpected(locked.error());
        }
        if (*locked) {
            return AtomicFileWriter(std::move(temporary), std::move(target), std::move(file));
        }
        // A removal of abandoned temporaries took the name before the lock was held, or holds
        // the lock and is about to: the name is no longer this writer's.
    }
}

std::expected<AtomicFileWriter, IoError> AtomicFileWriter::open_in(
    const Directory& folder, std::string_view name, std::filesystem::path shown_target,
    bool also_read, const RandomWordSource& draw) {
    // The folder's own check, made before the first creation (a temporary name of a bad name
    // could still be a plain one).
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "not a plain name"));
    }
    const RandomWordSource& words = draw ? draw : RandomWordSource(random_u32);
    const auto access = also_read ? FileAccess::ReadWrite : FileAccess::Write;
    for (;;) {
        std::string temporary = temporary_file_name(name, words);
        auto created = folder.open_regular_file(temporary, access, FileCreation::CreateNew);
        if (!created) {
            // Any entry of that name (a link, dangling or not, included) is taken: another name.
            if (created.error().kind == IoErrorKind::AlreadyExists) continue;
            return std::unexpected(created.error());
        }
        File file(std::move(*created));
        auto locked = holds_its_name_in(file, folder, temporary);
        if (!locked) {
            (void)folder.remove_file(temporary);
            return std::unexpected(locked.error());
        }
        if (!*locked) continue;
        std::filesystem::path temporary_path =
            shown_target.parent_path() / path_from_utf8(temporary);
        AtomicFileWriter writer(std::move(temporary_path), std::move(shown_target),
                                std::move(file));
        writer.folder_ = &folder;
        writer.temporary_name_ = std::move(temporary);
        writer.target_name_ = std::string(name);
        return writer;
    }
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      target_path_(std::move(other.target_path_)),
      file_(std::move(other.file_)),
      finished_(std::exchange(other.finished_, true)),
      folder_(std::exchange(other.folder_, nullptr)),
      temporary_name_(std::move(other.temporary_name_)),
      target_name_(std::move(other.target_name_)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        release_temporary();
        temporary_path_ = std::move(other.temporary_path_);
        target_path_ = std::move(other.target_path_);
        file_ = std::move(other.file_);
        finished_ = std::exchange(other.finished_, true);
        folder_ = std::exchange(other.folder_, nullptr);
        temporary_name_ = std::move(other.temporary_name_);
        target_name_ = std::move(other.target_name_);
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() {
    release_temporary();
}

void AtomicFileWriter::release_temporary() noexcept {
    // The name is removed while the file is still open; it closes afterwards.
    if (!finished_ && file_.is_open()) {
        if (folder_ != nullptr) {
            (void)folder_->remove_file(temporary_name_);
        } else {
            detail::delete_name(temporary_path_);
        }
    }
    finished_ = true;
}

std::expected<void, IoError> AtomicFileWriter::commit(Flush flush) {
    if (finished_) return {};
    // Set first: whatever fails below, the temporary file is left alone from now on.
    finished_ = true;
    if (flush == Flush::Now) {
        if (auto synced = file_.sync(); !synced) return synced;
    }
    if (folder_ != nullptr) {
        if (auto moved = folder_->rename(temporary_name_, *folder_, target_name_); !moved) {
            return moved;
        }
        // Where locks bind (Windows) the lock would keep every reader out of the target until
        // the writer ends; it only ever guarded the temporary name.
        (void)unlock_file(file_);
        if (flush == Flush::Now) (void)folder_->sync();
        return {};
    }
    if (auto moved = detail::move_over_target(file_, temporary_path_, target_path_); !moved) {
        return moved;
    }
    // The content and the rename are done; a folder that cannot be flushed does not undo them.
    if (flush == Flush::Now) (void)sync_directory(detail::folder_of(target_path_));
    return {};
}

std::expected<void, IoError> AtomicFileWriter::discard() {
    if (finished_) return {};
    finished_ = true;
    if (folder_ != nullptr) return folder_->remove_file(temporary_name_);
    return remove_file(temporary_path_);
}

std::expected<void, IoError> AtomicFileWriter::commit_owned(AtomicFileWriter&& writer) {
    AtomicFileWriter owned(std::move(writer));
    return owned.commit();
}

}  // namespace tamsel::platform
