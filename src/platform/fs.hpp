// File-system primitives for the launcher's own files and managed trees: node attributes with and
// without following links, regular-file opens that never block on FIFOs or devices, bounded reads,
// directory handles for walks that never follow a link, durable renames and the update lock.
//
// Nothing opened here is handed on to a program the launcher starts. Every system failure is an
// IoError classed from the system's error code; the launcher's own refusals carry a class and a
// message but no system code.
//
// On Windows, links are reparse points: any reparse point (a symbolic link, a junction, or one of
// another kind) counts as a link here and is never followed where a link is not; every file and
// folder is opened sharing reading, writing and deletion, so that an open one can still be renamed
// or deleted (a program opened to be started excepted, Directory::open_program); paths too long for
// the plain Win32 form are used in extended-length form ("\\?\").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace tamsel::platform {

// The system's handle of an open file, folder or pipe: a descriptor on Linux, a Win32 HANDLE on
// Windows.
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle no_native_handle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle no_native_handle = -1;
#endif

// Whether `handle` names an open handle at all (on Windows neither null nor INVALID_HANDLE_VALUE).
inline bool is_native_handle(NativeHandle handle) noexcept {
#ifdef _WIN32
    return handle != nullptr && handle != reinterpret_cast<void*>(~std::uintptr_t{0});
#else
    return handle >= 0;
#endif
}

enum class NodeType : std::uint8_t {
    Regular,
    Directory,
    Symlink,  // a symbolic link (on Windows: any reparse point)
    // FIFOs, sockets, character and block devices: never opened.
    Other,
};

// A file time as the system keeps it: whole seconds since 1970-01-01 00:00:00 UTC (negative
// before it) and the nanoseconds within that second. It holds every time a file system can
// store, where a count of nanoseconds would end in the year 2262.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Milliseconds since 1970 (seconds × 1000 + nanoseconds ÷ 1,000,000), at most the largest 64-bit
// value; 0 for a time before 1970.
std::uint64_t milliseconds_since_epoch(FileTime time) noexcept;

struct NodeAttributes {
    NodeType type = NodeType::Other;
    std::uint64_t size = 0;
    // Permission bits only (setuid, setgid, sticky and rwx for owner, group, others). Windows keeps
    // only a read-only bit: 0666 or 0444 for a file, 0777 or 0555 for a folder.
    std::uint32_t permissions = 0;
    FileTime modified;
    // When the node's content or attributes last changed (a write, a rename, a change of mode):
    // unlike `modified`, no ordinary program can set it back.
    FileTime changed;
    // Identity of the node: two attributes with the same pair describe the same file (on Windows
    // the volume's serial number and the file index).
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;

    bool is_regular() const { return type == NodeType::Regular; }
    bool is_directory() const { return type == NodeType::Directory; }
    bool is_symlink() const { return type == NodeType::Symlink; }
    bool same_node(const NodeAttributes& other) const {
        return device == other.device && file_id == other.file_id;
    }
};

// The attributes of the name itself; a symbolic link is reported as a link.
std::expected<NodeAttributes, IoError> own_attributes(const std::filesystem::path& path);
// The attributes of what the name finally points to, links followed. A dangling link fails
// with NotFound here while its own attributes succeed.
std::expected<NodeAttributes, IoError> target_attributes(const std::filesystem::path& path);

// The regular-file check: true when the name itself is a regular file, not a link (even to a
// regular file), a folder, a FIFO, a socket or a device. Unreadable attributes count as false.
// (Named apart from std::filesystem::is_regular_file, which follows links and which argument-
// dependent lookup would otherwise make ambiguous.)
bool regular_file_check(const std::filesystem::path& path);
// The directory check: true when the name itself is a folder, not a link to one. Unreadable
// attributes count as false.
bool directory_check(const std::filesystem::path& path);

enum class FileAccess : std::uint8_t { Read, Write, ReadWrite };

enum class FileCreation : std::uint8_t {
    // The file must exist.
    OpenExisting,
    // Created empty when missing; an existing file keeps its content.
    OpenOrCreate,
    // Fails with AlreadyExists when anything of that name exists, a dangling link included.
    CreateNew,
};

// Mode for files the launcher creates, before the process's creation mask takes bits away.
inline constexpr std::uint32_t default_file_mode = 0666;
// Mode for folders the launcher creates, before the process's creation mask takes bits away.
inline constexpr std::uint32_t default_directory_mode = 0777;

// An open file, closed when the File ends. Move-only; a default or moved-from File is closed and
// every operation on it fails with the system's bad-handle error.
class File {
public:
    File() = default;
    // Takes ownership of the system's handle of an open file (or pipe).
    explicit File(NativeHandle handle) noexcept : handle_(handle) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return is_native_handle(handle_); }
    NativeHandle native_handle() const { return handle_; }

    // Reads what is available, up to the buffer's size; 0 means the end of the file (of a pipe: its
    // writing end is closed). Interrupted reads are repeated.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);
    // Reads from the current position to the end of the file.
    std::expected<std::string, IoError> read_all();
    // Writes every byte, repeating interrupted and short writes; a write that accepts no byte
    // fails with WriteZero.
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
    std::expected<void, IoError> write_all(std::string_view bytes);
    // Writes the rest of `source` (from its position to its end) at this file's position, inside
    // the system where the file systems allow it (a shared-extent clone or an in-kernel copy),
    // else through one buffer. Both positions end past the copied bytes.
    std::expected<void, IoError> copy_from(File& source);
    // Forces the file's data and metadata to the disk.
    std::expected<void, IoError> sync();
    // Sets the permission bits of the open file itself, so no name can be swapped in
    // between. Windows keeps only whether the owner may write (the read-only bit), and needs a
    // file opened for writing.
    std::expected<void, IoError> set_permissions(std::uint32_t mode);
    // Sets the last-write time of the open file itself (a copy keeps its source's); Windows
    // needs a file opened for writing and keeps 100-nanosecond steps.
    std::expected<void, IoError> set_modified(FileTime time);
    // The current length in bytes.
    std::expected<std::uint64_t, IoError> size() const;
    // The attributes of the open file itself.
    std::expected<NodeAttributes, IoError> attributes() const;
    // Closes now and reports the close's failure; the File is closed afterwards in any case.
    std::expected<void, IoError> close();

private:
    NativeHandle handle_ = no_native_handle;
};

// Opens a regular file without following a link in the final component and without ever waiting
// on what it opens: the open itself cannot block, its attributes are checked on the open file,
// and only then does it read and write as a plain blocking file. A link gives FilesystemLoop; a
// folder IsADirectory; a FIFO, socket or device is refused with InvalidInput "not a regular file"
// (a FIFO opened for writing without a reader fails earlier, with the system's own error). Links
// in earlier components are followed: walks that must not follow any link use Directory.
std::expected<File, IoError> open_regular_file(const std::filesystem::path& path, FileAccess access,
                                               FileCreation creation = FileCreation::OpenExisting,
                                               std::uint32_t mode = default_file_mode);

// Why read_file_limited gave no content.
struct ReadLimitedError {
    enum class Kind : std::uint8_t {
        // The file holds more than the limit; nothing beyond limit + 1 bytes was read.
        TooLarge,
        // Opening or reading failed; `io` says how.
        Io,
    };
    Kind kind = Kind::Io;
    IoError io;

    bool too_large() const { return kind == Kind::TooLarge; }
};

// The whole content of a regular file (opened as open_regular_file does) holding at most `limit`
// bytes. A longer file is TooLarge, decided by reading at most limit + 1 bytes, so a file whose
// reported length is wrong (or that grows meanwhile) is still caught without reading it whole.
std::expected<std::string, ReadLimitedError> read_file_limited(const std::filesystem::path& path,
                                                               std::uint64_t limit);
// The same for a file the caller has just opened (read from its start).
std::expected<std::string, ReadLimitedError> read_open_file_limited(File& file,
                                                                    std::uint64_t limit);

// One entry of a folder listing: its name and its own type (a link is a link).
struct DirectoryEntry {
    std::string name;
    NodeType type = NodeType::Other;
};

// One entry as Directory::listed_entries gives it: the entry, or why it alone could not be read.
using ListedEntry = std::expected<DirectoryEntry, IoError>;

// An open folder, for operations on its children relative to the folder itself (never through a
// path that could be swapped meanwhile).
// Every name given to a child operation must be one plain component: not empty, not "." or "..",
// without "/" or NUL (on Windows also without a backslash or ":", and valid UTF-8); anything else
// is refused with InvalidInput before any system call, so a walk can never leave the folder it
// holds. No child operation follows a link in the name; on Windows none reads a name as a device
// ("CON" in a folder is a file there). Move-only; one thread at a time.
class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    // Takes ownership of the system's handle of an open folder.
    explicit Directory(NativeHandle handle) noexcept : handle_(handle) {}

    // Opens a folder by path; a link in the final component is refused (NotADirectory), earlier
    // components are followed.
    static std::expected<Directory, IoError> open(const std::filesystem::path& path);

    bool is_open() const { return is_native_handle(handle_); }
    NativeHandle native_handle() const { return handle_; }

    // The folder's own attributes.
    std::expected<NodeAttributes, IoError> attributes() const;

    // A child folder; a link of that name, like a file, is refused with NotADirectory.
    std::expected<Directory, IoError> open_directory(std::string_view name) const;
    // Creates one child folder (not its parents); an existing entry gives AlreadyExists.
    std::expected<void, IoError> create_directory(
        std::string_view name, std::uint32_t mode = default_directory_mode) const;
    // Removes a child that is not a folder (a file, or a link itself, never its target).
    std::expected<void, IoError> remove_file(std::string_view name) const;
    // Removes an empty child folder.
    std::expected<void, IoError> remove_directory(std::string_view name) const;
    // The child's own attributes; a link is reported as a link.
    std::expected<NodeAttributes, IoError> own_attributes(std::string_view name) const;
    // The attributes of what the child stands for: a link is followed (only to read what it leads
    // to, e.g. whether a link leads anywhere at all); a dangling link is NotFound.
    std::expected<NodeAttributes, IoError> target_attributes(std::string_view name) const;
    // A child regular file, by the same rules as open_regular_file.
    std::expected<File, IoError> open_regular_file(
        std::string_view name, FileAccess access,
        FileCreation creation = FileCreation::OpenExisting,
        std::uint32_t mode = default_file_mode) const;
    // A child regular file opened to be started as that very file (ChildCommand::program_file),
    // by the same rules as open_regular_file for reading. On Windows it is shared for reading
    // alone: while it is open nobody can write, rename or delete it, nor rename or delete a folder
    // above it, so the name it was reached by names it still when the system is asked to start
    // it.
    std::expected<File, IoError> open_program(std::string_view name) const;
    // Moves a child to `to_name` in `to_folder` (which may be this folder), replacing a file there.
    std::expected<void, IoError> rename(std::string_view from_name, const Directory& to_folder,
                                        std::string_view to_name) const;
    // Forces the folder's entries to the disk, so that creations, removals and renames in it
    // survive a power loss.
    std::expected<void, IoError> sync() const;
    // The entries of the folder without "." and "..", in the system's order. The type of an entry
    // whose kind the file system does not report in the listing is read from the entry itself;
    // an entry that vanished meanwhile is left out. The first entry that cannot be read, and a
    // read of the listing that fails part way, fail the whole listing: for walks that must see
    // every entry (a removal, a sweep).
    std::expected<std::vector<DirectoryEntry>, IoError> entries() const;
    // The same listing with each entry's own outcome, for walks that pass over what they cannot
    // read (the songs folder's): an entry whose kind the listing does not report and whose own
    // attributes cannot be read is a failure in its place (on Windows the listing reports every
    // kind, so no entry fails so), and a read of the listing that fails after the first is a
    // failure in place of the rest, which ends the listing (after a failed read the system's
    // position in the folder is not to be relied on). Only a listing that cannot be opened or
    // whose first read fails fails the whole.
    std::expected<std::vector<ListedEntry>, IoError> listed_entries() const;

private:
    NativeHandle handle_ = no_native_handle;
};

// read_file_limited for the file `name` in a folder the caller holds, opened as
// Directory::open_regular_file opens it (never through a link).
std::expected<std::string, ReadLimitedError> read_file_limited_in(const Directory& folder,
                                                                  std::string_view name,
                                                                  std::uint64_t limit);

// Forces a folder's entries to the disk (the folder is opened read-only for it; on Windows, where
// only a handle that may write can flush, for writing).
std::expected<void, IoError> sync_directory(const std::filesystem::path& path);

// Deletes a file, or a link itself; a folder is refused (IsADirectory). On Windows a read-only
// file is deleted too, as Linux deletes one.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);

// Moves `from` to `to` in one step, replacing a file at `to`, then forces the folder holding `to`
// to the disk. A failure of that last step is reported as well; the move has then already
// happened.
std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

enum class LockAttempt : std::uint8_t {
    Acquired,
    // Another open file description holds the lock, in this process or another.
    Busy,
};

// Takes an exclusive lock on the whole file without waiting. The lock belongs to this open file,
// not to the process: a second open of the same file in this process is refused it as well. It
// lasts until unlock_file or until this open file is closed; a process that ends releases it.
// On Windows it is a byte-range lock (LockFileEx) and, unlike Linux's, also keeps other handles
// from reading and writing the file while it is held.
std::expected<LockAttempt, IoError> try_lock_exclusive(File& file);
// Releases a lock taken with try_lock_exclusive.
std::expected<void, IoError> unlock_file(File& file);

}  // namespace tamsel::platform
