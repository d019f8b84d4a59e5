// Replaces a file whole: the content goes into a fresh temporary sibling of the target, which is
// forced to disk and renamed over the target on commit, so a reader sees the old file or the new
// one, never a mixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform {

// A source of uniformly random 32-bit words.
using RandomWordSource = std::function<std::uint32_t()>;

// The temporary file's name for a target file name: ".", the name, "." and six characters of
// A-Z, a-z, 0-9. Each character takes one word from `draw`: a word whose top six bits are 62 or 63
// (word >> 27 == 31) is dropped and another drawn; otherwise word >> 26 indexes the alphabet, which
// keeps every character equally likely.
std::string temporary_file_name(std::string_view file_name, const RandomWordSource& draw);

// The target file name that `name` is a temporary file name of by the rule above, or nullopt when
// it has not that form (or the target name would be empty).
std::optional<std::string_view> temporary_file_target(std::string_view name);

// Removes from `folder` the temporary files of writers of the targets `is_target` accepts (by file
// name) that ended without finishing: their process was killed between creating one and renaming
// it, and nothing else would ever remove it. A temporary file whose writer is still at work is left
// alone, since every writer holds a lock on its own from creating it until it ends; so is every
// entry that is not a regular file. A missing folder has none. Answers how many were removed; a
// failure to list the folder or to open, lock or remove one of them ends it (so on a file system
// without locks none is removed). Only for a folder where nothing is anyone else's: the lock tells
// a live writer from a dead one, not a writer's file from a user's file of the same name form.
std::expected<std::size_t, IoError> remove_abandoned_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target);
// The same in a held folder.
std::expected<std::size_t, IoError> remove_abandoned_temporaries(
    const Directory& folder, const std::function<bool(std::string_view)>& is_target);

class AtomicFileWriter {
public:
    // Creates the temporary file beside `target` (a new file only, never through a link, kept from
    // programs the launcher starts, mode 0666 before the creation mask), write-only or, with
    // `also_read`, read-write, and locks it (where the file system has locks) until the writer
    // ends: remove_abandoned_temporaries tells a live writer's file by that. A taken name, or one
    // that a removal of abandoned temporaries took before the lock was held, is replaced by a new
    // one as often as needed; any other failure is returned and nothing is left on disk. The
    // target's folder must exist. A target without a file name ("/", "", a path ending in "/",
    // "." or "..") fails with InvalidInput "path is a directory" and creates nothing. A bare file
    // name lies in the current folder.
    static std::expected<AtomicFileWriter, IoError> open(const std::filesystem::path& target,
                                                         bool also_read = false);
    // The same as open, for a borrowed target path.
    static std::expected<AtomicFileWriter, IoError> create_for_path(
        const std::filesystem::path& target);
    // The same as open, for a target path handed over.
    static std::expected<AtomicFileWriter, IoError> create_for_path_buf(
        std::filesystem::path target);
    // open with the temporary name's randomness taken from `draw` (tests script collisions).
    static std::expected<AtomicFileWriter, IoError> open_with_random_source(
        std::filesystem::path target, bool also_read, const RandomWordSource& draw);
    // The same as open for the file `name` in a held folder: the temporary file is created in that
    // folder and renamed over `name` within it, so neither step can be sent elsewhere by a link
    // put on the folder's path meanwhile. The folder must stay open until the writer ends; its
    // handle is used only for calls relative to it, as by any other holder. `shown_target` is the
    // target's path for messages and target_path() (nothing is opened through it). A name that is
    // not one plain component fails with InvalidInput and creates nothing.
    static std::expected<AtomicFileWriter, IoError> open_in(const Directory& folder,
                                                            std::string_view name,
                                                            std::filesystem::path shown_target,
                                                            bool also_read = false,
                                                            const RandomWordSource& draw = {});

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    // An unfinished writer deletes its temporary file (a failure is ignored); the file is closed.
    ~AtomicFileWriter();

    // The temporary file, for the content.
    File& file() { return file_; }
    const std::filesystem::path& temporary_path() const { return temporary_path_; }
    const std::filesystem::path& target_path() const { return target_path_; }
    // The held folder of a writer made by open_in (else null) and the temporary file's name in it.
    const Directory* held_folder() const { return folder_; }
    const std::string& temporary_name() const { return temporary_name_; }
    // Set by the first commit or discard; a moved-from writer counts as finished.
    bool finished() const { return finished_; }

    // Whether a commit forces the content and the target's folder to disk itself, or leaves both
    // to its caller: one who places many files, forces them to disk together and only then relies
    // on them (until then a crash may leave the target empty or cut short).
    enum class Flush : std::uint8_t { Now, ByCaller };

    // Acts once: marks the writer finished, forces the temporary file to disk (with Flush::Now),
    // renames it over the target, then (with Flush::Now) forces the folder to disk. A failed flush
    // or rename is returned and leaves the temporary file in place; the folder's flush is best
    // effort and never reported. Later calls succeed without doing anything. The file stays open
    // until the writer ends.
    std::expected<void, IoError> commit(Flush flush = Flush::Now);
    // Acts once: marks the writer finished and deletes the temporary file, returning the deletion's
    // failure. Later calls, and a discard after a commit, succeed without doing anything.
    std::expected<void, IoError> discard();
    // Commits and ends the writer; the result is the commit's.
    static std::expected<void, IoError> commit_owned(AtomicFileWriter&& writer);

private:
    AtomicFileWriter(std::filesystem::path temporary_path, std::filesystem::path target_path,
                     File file);
    void release_temporary() noexcept;

    std::filesystem::path temporary_path_;
    std::filesystem::path target_path_;
    File file_;
    bool finished_ = false;
    // Set by open_in: the folder both names lie in, and the names themselves.
    const Directory* folder_ = nullptr;
    std::string temporary_name_;
    std::string target_name_;
};

}  // namespace tamsel::platform
