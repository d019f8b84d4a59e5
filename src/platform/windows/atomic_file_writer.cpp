// The writer on Win32: the temporary file is created new, shared for reading, writing and deletion
// (so it can be moved and deleted while open), flushed with FlushFileBuffers and moved over the
// target with MoveFileExW (replacing it, through to the disk); a move refused with access denied
// is made once more through a handle opened for deletion, with POSIX semantics.
#include "platform/atomic_file_writer.hpp"

#include <string_view>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_files.hpp"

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

void delete_name(const std::filesystem::path& path) {
    if (const auto name = windows::win32_path(path)) (void)::DeleteFileW(name->c_str());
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
    // "C:\", "x\." and "x\.." name folders just as "x\" does; a sibling of them cannot replace
    // them.
    const std::filesystem::path file_name = target.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path is a directory"));
    }
    if (target.native().find(L'\0') != std::wstring::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }

    const std::filesystem::path folder = target.parent_path();
    const std::string name_text = windows::utf8_from_wide(file_name.native());
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | (also_read ? GENERIC_READ : 0);
    for (;;) {
        const std::filesystem::path temporary =
            folder / *windows::wide_from_utf8(temporary_file_name(name_text, draw));
        const auto name = windows::win32_path(temporary);
        if (!name) return std::unexpected(name.error());
        const HANDLE handle = ::CreateFileW(name->c_str(), access, windows::share_all, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Any entry of that name (a link, dangling or not, included) is taken: another name.
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return std::unexpected(os_error(static_cast<int>(error)));
        }
        File file(handle);
        auto locked = holds_its_name(file, temporary);
        if (!locked) {
            delete_name(temporary);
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
    // Deleted while still open (its sharing allows that); the handle closes afterwards.
    if (!finished_ && file_.is_open()) delete_name(temporary_path_);
    finished_ = true;
}

std::expected<void, IoError> AtomicFileWriter::commit(Flush flush) {
    if (finished_) return {};
    // Set first: whatever fails below, the temporary file is left alone from now on.
    finished_ = true;
    if (flush == Flush::Now) {
        if (auto synced = file_.sync(); !synced) return synced;
    }
    if (auto moved = windows::move_replacing(temporary_path_, target_path_); !moved) return moved;
    // The lock kept removals of abandoned temporaries away while the file had a temporary name.
    // Under the target's name it would keep every other reader out (Windows locks are binding)
    // until the writer ends.
    (void)unlock_file(file_);
    // The content and the move are done; a folder that cannot be flushed does not undo them.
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
