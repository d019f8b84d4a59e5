#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/linux/folder_reading.hpp"
#include "platform/linux/plain_name.hpp"
#include "platform/os_error.hpp"
#include "platform/parent_folder.hpp"

namespace tamsel::platform {

std::expected<void, IoError> detail::check_plain_name(std::string_view name) {
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find('/') == std::string_view::npos &&
                       name.find('\0') == std::string_view::npos;
    if (!plain) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "not a plain file name"));
    }
    return {};
}

namespace {

using detail::check_plain_name;

// The buffer of a copy that the system cannot make by itself.
constexpr std::size_t copy_buffer_size = 128 * 1024;

// std::filesystem::path may hold a NUL (a game folder read from JSON, for example); the system
// would silently cut the name there and act on another file.
std::expected<const char*, IoError> c_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }
    return path.c_str();
}

NodeType node_type(mode_t mode) {
    if (S_ISREG(mode)) return NodeType::Regular;
    if (S_ISDIR(mode)) return NodeType::Directory;
    if (S_ISLNK(mode)) return NodeType::Symlink;
    return NodeType::Other;
}

NodeAttributes to_attributes(const struct stat& st) {
    NodeAttributes attributes;
    attributes.type = node_type(st.st_mode);
    attributes.size = static_cast<std::uint64_t>(st.st_size);
    attributes.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    attributes.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    attributes.changed = FileTime{static_cast<std::int64_t>(st.st_ctim.tv_sec),
                                  static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    attributes.device = static_cast<std::uint64_t>(st.st_dev);
    attributes.file_id = static_cast<std::uint64_t>(st.st_ino);
    return attributes;
}

std::expected<NodeAttributes, IoError> stat_at(int dirfd, const char* name, int flags) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, flags) != 0) return std::unexpected(last_os_error());
    return to_attributes(st);
}

int open_flags(FileAccess access, FileCreation creation) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO or a device; a file made new by
    // this very open can be neither.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    if (creation != FileCreation::CreateNew) flags |= O_NONBLOCK;
    switch (access) {
        case FileAccess::Read:
            flags |= O_RDONLY;
            break;
        case FileAccess::Write:
            flags |= O_WRONLY;
            break;
        case FileAccess::ReadWrite:
            flags |= O_RDWR;
            break;
    }
    switch (creation) {
        case FileCreation::OpenExisting:
            break;
        case FileCreation::OpenOrCreate:
            flags |= O_CREAT;
            break;
        case FileCreation::CreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
    }
    return flags;
}

// O_NONBLOCK keeps the open itself from hanging on a FIFO or a device; the fstat afterwards decides
// what was opened, since the name may have changed between any earlier check and the open. The
// flag then stays: it means nothing to a regular file here (reads and writes of one wait as they
// always do), and the rare file system that honours it anyway gets the flag cleared by the first
// read or write it refuses for it (see retry_blocking), instead of two more calls on every open.
std::expected<File, IoError> open_regular_at(int dirfd, const char* name, FileAccess access,
                                             FileCreation creation, std::uint32_t mode) {
    const int fd = ::openat(dirfd, name, open_flags(access, creation), static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(last_os_error());
    File file(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(st.st_mode)) {
        const auto kind =
            S_ISDIR(st.st_mode) ? IoErrorKind::IsADirectory : IoErrorKind::InvalidInput;
        return std::unexpected(IoError::raised(kind, "not a regular file"));
    }

    return file;
}

// After a read or write of `fd` failed with EAGAIN: whether it was a regular file opened without
// waiting (open_regular_at) and now waits like any other, so the call is to be made again.
bool retry_blocking(int fd) {
    const int saved = errno;
    struct stat st {};
    const int status = ::fcntl(fd, F_GETFL);
    const bool cleared = status >= 0 && (status & O_NONBLOCK) != 0 && ::fstat(fd, &st) == 0 &&
                         S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
    errno = saved;
    return cleared;
}

}  // namespace

std::expected<NodeAttributes, IoError> own_attributes(const std::filesystem::path& path) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    return stat_at(AT_FDCWD, *name, AT_SYMLINK_NOFOLLOW);
}

std::expected<NodeAttributes, IoError> target_attributes(const std::filesystem::path& path) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    return stat_at(AT_FDCWD, *name, 0);
}

// File

File::~File() {
    if (handle_ >= 0) ::close(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(handle_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR || (errno == EAGAIN && retry_blocking(handle_))) continue;
        return std::unexpected(last_os_error());
    }
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(handle_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR || (errno == EAGAIN && retry_blocking(handle_))) continue;
            return std::unexpected(last_os_error());
        }
        if (put == 0) {
            return std::unexpected(
                IoError::raised(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

std::expected<void, IoError> File::copy_from(File& source) {
    // copy_file_range moves the bytes inside the kernel, and file systems that share extents
    // clone them instead. Where it is refused (another file system on an older kernel, or a file
    // system without it), or reports an end at once (some report 0 for files they cannot copy),
    // the bytes go through a buffer.
    bool copied_any = false;
    for (;;) {
        const ssize_t put =
            ::copy_file_range(source.handle_, nullptr, handle_, nullptr, std::size_t{1} << 30, 0);
        if (put > 0) {
            copied_any = true;
            continue;
        }
        if (put == 0) {
            if (copied_any) return {};
            break;
        }
        if (errno == EINTR ||
            (errno == EAGAIN && (retry_blocking(source.handle_) || retry_blocking(handle_)))) {
            continue;
        }
        if (copied_any ||
            (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) {
            return std::unexpected(last_os_error());
        }
        break;
    }
    std::vector<std::uint8_t> buffer(copy_buffer_size);
    for (;;) {
        const auto got = source.read_some(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (auto written = write_all(std::span(buffer.data(), *got)); !written) return written;
    }
}

std::expected<void, IoError> File::sync() {
    if (::fsync(handle_) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> File::set_permissions(std::uint32_t mode) {
    if (::fchmod(handle_, static_cast<mode_t>(mode)) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, IoError> File::set_modified(FileTime time) {
    const timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
    if (::futimens(handle_, times) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<std::uint64_t, IoError> File::size() const {
    const auto attributes = this->attributes();
    if (!attributes) return std::unexpected(attributes.error());
    return attributes->size;
}

std::expected<NodeAttributes, IoError> File::attributes() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return std::unexpected(last_os_error());
    return to_attributes(st);
}

std::expected<void, IoError> File::close() {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    const int fd = std::exchange(handle_, -1);
    if (::close(fd) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<File, IoError> open_regular_file(const std::filesystem::path& path, FileAccess access,
                                               FileCreation creation, std::uint32_t mode) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    return open_regular_at(AT_FDCWD, *name, access, creation, mode);
}

// Directory

Directory::~Directory() {
    if (handle_ >= 0) ::close(handle_);
}

Directory::Directory(Directory&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

std::expected<Directory, IoError> Directory::open(const std::filesystem::path& path) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    const int fd = ::open(*name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    return Directory(fd);
}

std::expected<NodeAttributes, IoError> Directory::attributes() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return std::unexpected(last_os_error());
    return to_attributes(st);
}

std::expected<Directory, IoError> Directory::open_directory(std::string_view name) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    const int fd =
        ::openat(handle_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    return Directory(fd);
}

std::expected<void, IoError> Directory::create_directory(std::string_view name,
                                                         std::uint32_t mode) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    if (::mkdirat(handle_, child.c_str(), static_cast<mode_t>(mode)) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, IoError> Directory::remove_file(std::string_view name) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    if (::unlinkat(handle_, child.c_str(), 0) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> Directory::remove_directory(std::string_view name) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    if (::unlinkat(handle_, child.c_str(), AT_REMOVEDIR) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<NodeAttributes, IoError> Directory::own_attributes(std::string_view name) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    return stat_at(handle_, child.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::expected<NodeAttributes, IoError> Directory::target_attributes(std::string_view name) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    return stat_at(handle_, child.c_str(), 0);
}

std::expected<File, IoError> Directory::open_regular_file(std::string_view name, FileAccess access,
                                                          FileCreation creation,
                                                          std::uint32_t mode) const {
    if (auto plain = check_plain_name(name); !plain) return std::unexpected(plain.error());
    const std::string child(name);
    return open_regular_at(handle_, child.c_str(), access, creation, mode);
}

std::expected<File, IoError> Directory::open_program(std::string_view name) const {
    // A descriptor open for reading is enough to execute the file it names.
    return open_regular_file(name, FileAccess::Read);
}

std::expected<void, IoError> Directory::rename(std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) const {
    if (auto plain = check_plain_name(from_name); !plain) return std::unexpected(plain.error());
    if (auto plain = check_plain_name(to_name); !plain) return std::unexpected(plain.error());
    const std::string from(from_name);
    const std::string to(to_name);
    if (::renameat(handle_, from.c_str(), to_folder.handle_, to.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, IoError> Directory::sync() const {
    if (::fsync(handle_) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<std::vector<ListedEntry>, IoError> detail::listed_entries_of(int folder,
                                                                           ReadFolderEntry read) {
    // A fresh open of "." has its own read position, so listing twice (or after another listing)
    // always starts at the beginning; fdopendir then owns that descriptor.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const IoError error = last_os_error();
        ::close(fd);
        return std::unexpected(error);
    }

    std::vector<ListedEntry> result;
    for (bool started = false;; started = true) {
        errno = 0;
        const dirent* entry = read(stream);
        if (entry == nullptr) {
            if (errno == 0) break;
            const IoError error = last_os_error();
            // A first read that fails is a listing that cannot be made. A later one takes the
            // place of what it could not read and ends the listing: where the stream stands after
            // it is the file system's, and reading on may fail the same way for ever.
            if (!started) {
                ::closedir(stream);
                return std::unexpected(error);
            }
            result.push_back(std::unexpected(error));
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;

        NodeType type = NodeType::Other;
        switch (entry->d_type) {
            case DT_REG:
                type = NodeType::Regular;
                break;
            case DT_DIR:
                type = NodeType::Directory;
                break;
            case DT_LNK:
                type = NodeType::Symlink;
                break;
            case DT_UNKNOWN: {
                const auto attributes = stat_at(folder, entry->d_name, AT_SYMLINK_NOFOLLOW);
                if (!attributes) {
                    if (attributes.error().os_code == ENOENT) continue;
                    result.push_back(std::unexpected(attributes.error()));
                    continue;
                }
                type = attributes->type;
                break;
            }
            default:
                break;
        }
        result.push_back(DirectoryEntry{std::string(name), type});
    }
    ::closedir(stream);
    return result;
}

std::expected<std::vector<ListedEntry>, IoError> Directory::listed_entries() const {
    return detail::listed_entries_of(handle_, &::readdir);
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& path) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    // Links are followed here: a rename through a linked folder changed the folder it points to.
    const int fd = ::open(*name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    File folder(fd);
    return folder.sync();
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
    const auto name = c_path(path);
    if (!name) return std::unexpected(name.error());
    if (::unlink(*name) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    const auto from_name = c_path(from);
    if (!from_name) return std::unexpected(from_name.error());
    const auto to_name = c_path(to);
    if (!to_name) return std::unexpected(to_name.error());
    if (::rename(*from_name, *to_name) != 0) return std::unexpected(last_os_error());
    // The new name is durable only once its folder's entries reach the disk.
    return sync_directory(detail::folder_of(to));
}

std::expected<LockAttempt, IoError> try_lock_exclusive(File& file) {
    for (;;) {
        if (::flock(file.native_handle(), LOCK_EX | LOCK_NB) == 0) return LockAttempt::Acquired;
        if (errno == EWOULDBLOCK) return LockAttempt::Busy;
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

std::expected<void, IoError> unlock_file(File& file) {
    for (;;) {
        if (::flock(file.native_handle(), LOCK_UN) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

}  // namespace tamsel::platform
