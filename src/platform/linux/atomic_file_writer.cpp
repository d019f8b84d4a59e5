#include "platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace tamsel::platform {

namespace {

using errors::IoErrorKind;

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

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

}  // namespace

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
    // "x/." and "x/.." name folders just as "x/" does; a sibling of them cannot replace them.
    const std::filesystem::path file_name = target.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path is a directory"));
    }
    // The system would cut the name at a NUL and write somewhere else.
    if (target.native().find('\0') != std::string::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }

    const std::filesystem::path folder = target.parent_path();
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (also_read ? O_RDWR : O_WRONLY);
    for (;;) {
        std::filesystem::path temporary = folder / temporary_file_name(file_name.native(), draw);
        const int fd = ::open(temporary.c_str(), flags, 0666);
        if (fd < 0) {
            // O_EXCL reports any existing entry (a dangling link too) as EEXIST: draw another name.
            if (errno != EEXIST) return std::unexpected(last_os_error());
            continue;
        }
        File file(fd);
        auto locked = holds_its_name(file, temporary);
        if (!locked) {
            (void)::unlink(temporary.c_str());
            return std::unexpected(locked.error());
        }
        if (*locked) {
            return AtomicFileWriter(std::move(temporary), std::move(target), std::move(file));
        }
        // A removal of abandoned temporaries took the name before the lock was held, or holds
        // the lock and is about to: the name is no longer this writer's.
    }
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      target_path_(std::move(other.target_path_)),
      file_(std::move(other.file_)),
      finished_(std::exchange(other.finished_, true)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        release_temporary();
        temporary_path_ = std::move(other.temporary_path_);
        target_path_ = std::move(other.target_path_);
        file_ = std::move(other.file_);
        finished_ = std::exchange(other.finished_, true);
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() {
    release_temporary();
}

void AtomicFileWriter::release_temporary() noexcept {
    // The name is removed while the file is still open; the descriptor closes afterwards.
    if (!finished_ && file_.is_open()) (void)::unlink(temporary_path_.c_str());
    finished_ = true;
}

std::expected<void, IoError> AtomicFileWriter::commit(Flush flush) {
    if (finished_) return {};
    // Set first: whatever fails below, the temporary file is left alone from now on.
    finished_ = true;
    if (flush == Flush::Now) {
        if (auto synced = file_.sync(); !synced) return synced;
    }
    if (::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    // The content and the rename are done; a folder that cannot be flushed does not undo them.
    if (flush == Flush::Now) (void)sync_directory(folder_of(target_path_));
    return {};
}

std::expected<void, IoError> AtomicFileWriter::discard() {
    if (finished_) return {};
    finished_ = true;
    return remove_file(temporary_path_);
}

std::expected<void, IoError> AtomicFileWriter::commit_owned(AtomicFileWriter&& writer) {
    AtomicFileWriter owned(std::move(writer));
    return owned.commit();
}

}  // namespace tamsel::platform
