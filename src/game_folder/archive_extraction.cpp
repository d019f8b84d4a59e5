/*
 * Unpacks a ZIP archive into a folder in two passes, so that a refused entry or too little free
 * space is found before the destination is touched. The first pass turns entries into a plan,
 * checking names, types, sizes and collisions against state carried from entry to entry. The free
 * space is then compared with the plan's total, the destination is reached, and the second pass
 * creates folders and writes files in plan order. The public entry points differ in how they
 * obtain the archive file and the destination; they hand both to the same routine, the destination
 * as a callback run after the checks. A failure ends the run at once, and no step here removes
 * what the second pass has already written.
 */
#include "game_folder/archive_extraction.hpp"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "game_folder/managed_layout.hpp"
#include "platform/fs.hpp"
#include "platform/handle_transfer.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace tamsel::game_folder {

namespace {

namespace stdfs = std::filesystem;
using platform::IoError;
using platform::IoErrorKind;

// The type bits of a Unix mode are a number, not flags, so they are masked out whole and compared:
// 0120777 & 0170000 gives 0120000, a symbolic link.
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_symlink = 0120000;
constexpr std::uint32_t execute_bits = 0111;
// Files are created with this mode, and an entry's execute bits are added to it later. The
// archive's read, write and special bits are not taken over.
constexpr std::uint32_t extracted_file_mode = 0644;
constexpr std::size_t copy_buffer_size = 64 * 1024;

// Clamps at the largest value instead of wrapping, so a sum of huge recorded sizes still compares
// as larger than a limit rather than starting again from zero.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // The division finds an overflow before the product is formed; testing a for zero first keeps
    // it from dividing by zero.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

// Copies the code and text out of libzip's error object, so the result stays usable after that
// object is finished or its archive closed. A system-type error also carries a system failure;
// when its number is 0 there is nothing to class, so the reader's text is kept under Other.
ZipReaderError archive_error(zip_error_t* error) {
    ZipReaderError held{zip_error_code_zip(error), zip_error_strerror(error), std::nullopt};
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int code = zip_error_code_system(error);
        held.system = code != 0 ? platform::os_error(code)
                                : IoError::raised(IoErrorKind::Other, held.message);
    }
    return held;
}

// The reader reports some failures by number only; a number of the system's kind takes the
// thread's errno with it, as the reader's own texts do.
ZipReaderError archive_error_of_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ZipReaderError held = archive_error(&error);
    zip_error_fini(&error);
    return held;
}

// Reads the error libzip stored in the archive handle, so it has to be called right after the
// failed operation, before another call on the same handle can replace that error.
ExtractionError operation_failed(zip_t* archive) {
    return ExtractionError::reader(archive_error(zip_get_error(archive)));
}

// Discarding closes the archive without writing anything back, which suits a handle opened
// read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// An open entry reads through its archive, so an Entry has to be destroyed before the Archive it
// came from; here entries are locals of functions that borrow the archive.
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// What the second pass needs to know of an entry. The parts are not empty: the first pass drops or
// refuses an entry that has none left, and the second relies on this when it takes the last part
// as the file name.
struct PlanEntry {
    std::vector<std::string> parts;  // below the destination
    zip_uint64_t index = 0;
    std::uint64_t size = 0;
    bool folder = false;
    // The Unix execute bits to give the file; 0 keeps the created mode.
    std::uint32_t execute = 0;
};

// The key under which names are compared: {"Mods", "A.jar"} gives "mods/a.jar". Parts hold no "/"
// because names were split at it, so different part lists cannot join to the same text except by
// letter case.
std::string joined_key(const std::vector<std::string>& parts) {
    std::string key;
    for (const auto& part : parts) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return core::ascii_lowered(key);
}

// A part has to pass both tests. The name is read as raw bytes, so the encoding is checked here
// and not left to a conversion by the reader.
bool acceptable_part(const std::string& part) {
    return core::is_valid_utf8(part) && validate_path_component(part);
}

// What the first pass has seen of the entries before the one it checks.
struct PlanState {
    // Set by the first entry whose name passes when the top folder is stripped; later entries are
    // measured against it.
    std::optional<std::string> top_folder;
    std::map<std::string, bool, std::less<>> names;  // lower-cased key -> is a folder
    // The sum of the recorded sizes so far, clamped on overflow, so it can only grow.
    std::uint64_t total = 0;
};

// Whether an entry's name leaves every earlier entry's name intact on a case-insensitive file
// system: not the same name twice, no folder of its path an earlier file, and, for a file, no
// earlier entry below it.
std::expected<void, ExtractionError> check_collisions(const PlanEntry& entry, PlanState& state) {
    // Refuses a clash whichever entry comes first. After a file "a", the entry "A/b" fails because
    // its folder "a" is known as a file; after "a/b", a file "a" fails because a key below it
    // exists. A folder entry "a/" after "a/b" passes. Folders that are merely implied by longer
    // names are not recorded, so their own entry may still follow.
    auto key = joined_key(entry.parts);
    if (!state.names.emplace(key, entry.folder).second) {
        return std::unexpected(ExtractionError::unsafe_path());
    }
    // Each folder on the way is the key up to one of its separators, so no key is built twice.
    for (auto separator = key.find('/'); separator != std::string::npos;
         separator = key.find('/', separator + 1)) {
        // The map's transparent comparison lets the prefix be looked up as a view, without a
        // string for each folder on the way.
        const auto found = state.names.find(std::string_view(key).substr(0, separator));
        if (found != state.names.end() && !found->second) {
            return std::unexpected(ExtractionError::unsafe_path());
        }
    }
    if (!entry.folder) {
        // Keys that begin with "<key>/" sort right after it.
        const auto below = state.names.lower_bound(key + '/');
        // One look is enough: the keys with this prefix stand together in the map, so if the first
        // key not less than "a/" does not begin with "a/", none does.
        if (below != state.names.end() && below->first.starts_with(key + '/')) {
            return std::unexpected(ExtractionError::unsafe_path());
        }
    }
    return {};
}

// The checks of one entry; its plan entry, nullopt for the top folder's own entry.

std::expected<std::optional<PlanEntry>, ExtractionError> plan_entry(zip_t* archive,
                                                                    zip_uint64_t index,
                                                                    const ExtractionRules& rules,
                                                                    PlanState& state) {
    // Runs in the first pass and writes nothing to disk, but it updates the shared state, so
    // entries must be checked once and in order. The valid bits of stat tell which fields libzip
    // filled in, and a field is tested there before its value is used.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
        return std::unexpected(operation_failed(archive));
    }
    // An encrypted entry cannot be opened without a password; it fails as its opening would.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(ExtractionError::reader(archive_error_of_code(ZIP_ER_NOPASSWD)));
    }
    // The second argument 0 asks whether the method can be decompressed, not compressed. An
    // unknown or unsupported method is refused here instead of halfway through writing.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        zip_compression_method_supported(stat.comp_method, 0) == 0) {
        return std::unexpected(ExtractionError::archive_invalid());
    }
    {
        // Opened and closed at once, just to learn whether the entry can be opened while the
        // destination is still untouched.
        Entry opened(zip_fopen_index(archive, index, 0));
        if (!opened) return std::unexpected(operation_failed(archive));
    }

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return std::unexpected(operation_failed(archive));
    }
    // Archives made on DOS-like systems leave the upper half zero: no mode at all.
    const std::uint32_t mode = attributes >> 16;
    // External attributes 0xA1FF0000 give mode 0xA1FF, which is 0120777 in octal: a link, refused
    // because its content would be a target path and not file data.
    if (mode != 0 && (mode & unix_type_mask) == unix_symlink) {
        return std::unexpected(ExtractionError::unsafe_path());
    }

    // Both sizes must be recorded, since the limits below and the space reckoning rest on them.
    // Whether the content really has the recorded size is checked when it is written.
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
        return std::unexpected(ExtractionError::archive_invalid());
    }
    if (stat.size > rules.max_entry_size || !within_compression_ratio(stat.size, stat.comp_size)) {
        return std::unexpected(ExtractionError::archive_limits());
    }
    // Counted before the name is looked at, so folder entries and the top folder's own entry add
    // their recorded sizes too.
    state.total = saturating_add(state.total, stat.size);
    if (state.total > rules.max_total_size) {
        return std::unexpected(ExtractionError::archive_limits());
    }

    // The raw form returns the stored bytes without conversion, so the name that is checked is the
    // one the archive holds.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return std::unexpected(operation_failed(archive));
    const std::string_view name(raw_name);
    // A backslash separates folders on Windows but is an ordinary character on Linux. Refusing it
    // keeps one name from meaning two different paths.
    if (name.find('\\') != std::string_view::npos)
        return std::unexpected(ExtractionError::unsafe_path());
    auto parts = enclosed_name(name);
    // Names such as "/" or "./" leave no parts and are refused. This also guarantees a first part
    // for the top-folder step below.
    if (!parts || parts->empty() || !std::all_of(parts->begin(), parts->end(), acceptable_part)) {
        return std::unexpected(ExtractionError::unsafe_path());
    }
    // The first part has to match byte for byte across entries: after "pack/bin/x", planned as
    // "bin/x", an entry "other/y" is refused, and so is "Pack/y".
    if (rules.strip_top_folder) {
        if (!state.top_folder) {
            state.top_folder = parts->front();
        } else if (parts->front() != *state.top_folder) {
            return std::unexpected(ExtractionError::unsafe_path());
        }
        parts->erase(parts->begin());
    }

    // A trailing "/" alone marks a folder. It is read from the raw name because splitting has
    // already dropped the empty last part.
    const bool folder = name.ends_with('/');
    if (parts->empty()) {
        // The top folder's own entry; a file there would have no folder to go to.
        if (folder) return std::optional<PlanEntry>{};
        return std::unexpected(ExtractionError::unsafe_path());
    }
    PlanEntry planned{
        .parts = std::move(*parts),
        .index = index,
        .size = stat.size,
        .folder = folder,
        .execute = folder ? 0 : (mode & execute_bits),
    };
    // Runs after stripping, so the names compared are those that will stand below the destination.
    if (rules.refuse_colliding_names) {
        if (auto checked = check_collisions(planned, state); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    return planned;
}

// The folders of the second pass, walked from the destination one real folder at a time, so no
// name is ever resolved through a link. The folder reached last stays open: archive entries come
// grouped by folder, and one open folder (not one per level) bounds the handles however deep the
// names go.
class FolderWalk {
public:
    // Takes over the walked destination, which has to stay open as the starting point whenever the
    // walk begins again.
    explicit FolderWalk(WalkedFolder destination) : destination_(std::move(destination)) {}

    // The folder of the first `count` parts, created where missing.
    std::expected<const platform::Directory*, ExtractionError> reach(
        const std::vector<std::string>& parts, std::size_t count) {
        // The open folder is reused if its parts begin the wanted ones. With "a/b" open, "a/b/c"
        // opens just "c", while "a/d" or "a" starts again from the destination. The size test
        // comes first so that the comparison cannot run past the end of parts; count must not
        // exceed parts.size().
        const bool below_current =
            current_parts_.size() <= count &&
            std::equal(current_parts_.begin(), current_parts_.end(), parts.begin());
        if (!below_current) {
            current_parts_.clear();
            current_ = platform::Directory();
        }
        for (std::size_t i = current_parts_.size(); i < count; ++i) {
            auto child = ensure_child(current(), parts[i]);
            if (!child) {
                // Going back to the destination keeps the part list and the open folder in step,
                // so a failed step leaves the walk in a consistent state.
                current_parts_.clear();
                current_ = platform::Directory();
                return std::unexpected(std::move(child.error()));
            }
            // The child was opened through the folder held until now, so that one may be replaced
            // only once the child is in hand.
            current_ = std::move(*child);
            current_parts_.push_back(parts[i]);
        }
        // The pointer leads into this object and is good until the next call, which may replace
        // the folder behind it.
        return &current();
    }

private:
    // An empty part list stands for the destination itself; current_ holds no open folder then.
    const platform::Directory& current() const {
        return current_parts_.empty() ? destination_.folder() : current_;
    }

    static ExtractionError io(IoError error) {
        return ExtractionError::folder(FolderError::io_error(std::move(error)));
    }

    // Looks at the name's own node first, so a link or a file there is refused as unsafe. The node
    // may change before the open, so the two error classes that a non-folder or a link gives there
    // are reported the same way and not as a plain I/O failure.
    static std::expected<platform::Directory, ExtractionError> open_child(
        const platform::Directory& parent, const std::string& name) {
        const auto attributes = parent.own_attributes(name);
        if (!attributes) return std::unexpected(io(attributes.error()));
        if (!attributes->is_directory()) {
            return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
        }
        auto child = parent.open_directory(name);
        if (!child) {
            const auto kind = child.error().kind;
            if (kind == IoErrorKind::NotADirectory || kind == IoErrorKind::FilesystemLoop) {
                return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
            }
            return std::unexpected(io(child.error()));
        }
        return std::move(*child);
    }

    static std::expected<platform::Directory, ExtractionError> ensure_child(
        const platform::Directory& parent, const std::string& name) {
        // A name whose attributes cannot be read is taken as missing, and creating it decides.
        // AlreadyExists means something appeared in between, which is left to open_child to judge.
        if (!parent.own_attributes(name)) {
            if (auto created = parent.create_directory(name);
                !created && created.error().kind != IoErrorKind::AlreadyExists) {
                return std::unexpected(io(created.error()));
            }
        }
        return open_child(parent, name);
    }

    WalkedFolder destination_;
    std::vector<std::string> current_parts_;
    platform::Directory current_;
};

// Writes one planned file into its already opened folder. The entry's recorded size, on which the
// limits and the space check relied, is held against what the content really yields.
std::expected<void, ExtractionError> write_file(zip_t* archive, const PlanEntry& entry,
                                                const platform::Directory& folder) {
    Entry content(zip_fopen_index(archive, entry.index, 0));
    if (!content) return std::unexpected(operation_failed(archive));
    const auto& name = entry.parts.back();
    // CreateNew asks for a file that is not there yet, so a file already standing at the name is
    // an error and is not overwritten.
    auto file = folder.open_regular_file(name, platform::FileAccess::Write,
                                         platform::FileCreation::CreateNew, extracted_file_mode);
    if (!file) return std::unexpected(ExtractionError::file(file.error()));

    // One byte past the recorded size is enough to see that the content is longer.
    const std::uint64_t wanted = saturating_add(entry.size, 1);
    std::uint64_t copied = 0;
    std::vector<std::uint8_t> buffer(copy_buffer_size);
    // For a recorded size of 100, wanted is 101: after 100 bytes the loop asks for one more.
    // Getting 0 there ends it normally, and getting 1 makes copied 101, which fails the size
    // check. That last read matters for another reason too: libzip compares the checksum when a
    // read meets the end of the content.
    while (copied < wanted) {
        const auto take =
            static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), wanted - copied));
        const zip_int64_t got = zip_fread(content.get(), buffer.data(), take);
        // Negative means failure and has to be handled before the count is cast to an unsigned
        // type below.
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(content.get()));
            // libzip reports content that ends before its recorded size as an inconsistency.
            if (code == ZIP_ER_INCONS) return std::unexpected(ExtractionError::archive_invalid());
            return std::unexpected(ExtractionError::file(IoError::raised(
                IoErrorKind::InvalidData, zip_error_strerror(zip_file_get_error(content.get())))));
        }
        if (got == 0) break;
        if (auto written = file->write_all(std::span(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            return std::unexpected(ExtractionError::file(written.error()));
        }
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied != entry.size) return std::unexpected(ExtractionError::archive_invalid());

    // An archived mode of 0755 leaves 0111, and 0644 | 0111 gives 0755; a mode of 0744 leaves 0100
    // and gives 0744. This happens through the open file, not by name.
    if (entry.execute != 0) {
        if (auto set = file->set_permissions(extracted_file_mode | entry.execute); !set) {
            return std::unexpected(ExtractionError::file(set.error()));
        }
    }
    // Flushes the content while the file is open, so a write error that the system delayed is
    // reported as a failure of this entry.
    if (auto synced = file->sync(); !synced) {
        return std::unexpected(ExtractionError::file(synced.error()));
    }
    // Looks at the name again after writing: what stands there now must still be a regular file,
    // or the extraction stops as unsafe.
    const auto attributes = folder.own_attributes(name);
    if (!attributes)
        return std::unexpected(ExtractionError::folder(FolderError::io_error(attributes.error())));
    if (!attributes->is_regular()) {
        return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
    }
    // Closed explicitly because a failure to close would otherwise be lost in the destructor.
    if (auto closed = file->close(); !closed) {
        return std::unexpected(ExtractionError::file(closed.error()));
    }
    return {};
}

// The ZIP reader over a second handle of the open archive file, so the caller's File and the
// reader each close their own.
std::expected<Archive, ExtractionError> open_archive(const platform::File& file) {
    auto handle = platform::duplicate_handle(file);
    if (!handle) return std::unexpected(ExtractionError::archive_file(handle.error()));
    int code = 0;
    zip_t* archive = zip_fdopen(*handle, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        // libzip owns the handle only once it has opened the archive.
        platform::close_transferred_handle(*handle);
        return std::unexpected(ExtractionError::reader(archive_error_of_code(code)));
    }
    return Archive(archive);
}

// The destination's folder, walked from the root (and created where missing) only when the
// second pass is about to begin.
using DestinationReach = std::function<std::expected<WalkedFolder, ExtractionError>()>;

std::expected<void, ExtractionError> extract_opened(const platform::File& file,
                                                    const stdfs::path& base,
                                                    const DestinationReach& reach_destination,
                                                    const ExtractionRules& rules,
                                                    const FreeSpaceProbe& free_space) {
    auto archive = open_archive(file);
    if (!archive) return std::unexpected(std::move(archive.error()));
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    // The lower bound also catches a negative count, which must not reach the cast to unsigned. An
    // empty archive is therefore refused under the same error as one with too many entries.
    if (count < 1 || static_cast<std::uint64_t>(count) > max_archive_entries) {
        return std::unexpected(ExtractionError::archive_limits());
    }

    PlanState state;
    std::vector<PlanEntry> plan;
    // First pass: the whole plan is made before anything is written, so a bad last entry is found
    // while the destination is still untouched.
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        auto entry = plan_entry(archive->get(), index, rules, state);
        if (!entry) return std::unexpected(std::move(entry.error()));
        // An empty result is the stripped top folder's own entry, which needs no step of its own
        // because it becomes the destination.
        if (*entry) plan.push_back(std::move(**entry));
    }

    // Starts from the reserve, so that much must stay free beyond the files. The comparison by
    // subtraction refuses a sum that would wrap to a small number and pass the space check.
    std::uint64_t needed = extraction_space_reserve;
    for (const auto& entry : plan) {
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - needed) {
            return std::unexpected(ExtractionError::archive_limits());
        }
        needed += entry.size;
    }
    // A caller may supply its own probe; an empty one means the real free space at the base path
    // is asked for.
    auto available = free_space ? free_space(base) : available_disk_space(base);
    if (!available) return std::unexpected(ExtractionError::folder(std::move(available.error())));
    if (*available < needed) {
        return std::unexpected(ExtractionError::folder(FolderError::insufficient_disk_space()));
    }

    // The destination must itself be a real folder below the game directory.
    auto destination = reach_destination();
    if (!destination) return std::unexpected(std::move(destination.error()));
    FolderWalk walk(std::move(*destination));
    // Second pass, in plan order. For a file {"bin", "x"} the count is 1, its folder "bin"; a file
    // directly in the destination gives 0, the destination itself. A folder entry is finished once
    // it has been reached.
    for (const auto& entry : plan) {
        auto folder =
            walk.reach(entry.parts, entry.folder ? entry.parts.size() : entry.parts.size() - 1);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (entry.folder) continue;
        if (auto written = write_file(archive->get(), entry, **folder); !written) return written;
    }
    return {};
}

DestinationReach walk_destination(const GameFolder& game, std::string_view destination) {
    // The returned function keeps a reference to the game folder and a view of the path, so both
    // have to outlive it. The callers here run it before their own arguments go away.
    return [&game, destination]() -> std::expected<WalkedFolder, ExtractionError> {
        auto walked = game.walk(destination, WalkMode::Create);
        if (!walked) return std::unexpected(ExtractionError::folder(std::move(walked.error())));
        return std::move(*walked);
    };
}

}  // namespace

// Resolves a name by text alone, without asking the file system. "a/./b/../c" gives {"a", "c"} and
// "/a" gives {"a"}, while "../a" and "a/../../b" give nullopt because they climb above the start.
// An empty name gives an empty list, which the caller has to refuse itself.
std::optional<std::vector<std::string>> enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes name.size() so that a start just behind a final "/" is still handled; it
    // yields an empty part, which is skipped, and the next start ends the loop.
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// The fixed allowance lets small, highly repetitive entries through: with a compressed size of 0,
// a size up to the allowance passes. Both steps clamp, so a huge compressed size cannot wrap the
// limit to a small one.
bool within_compression_ratio(std::uint64_t size, std::uint64_t compressed_size) {
    return size <= saturating_add(saturating_mul(compressed_size, max_compression_ratio),
                                  compression_allowance);
}

// Callable on an expiring error only, because it moves the folder error out; other payloads give
// nullopt and stay as they are.
std::optional<FolderError> ExtractionError::take_folder_error() && {
    if (auto* held = std::get_if<FolderError>(&payload_)) return std::move(*held);
    return std::nullopt;
}

std::string ExtractionError::to_string() const {
    switch (kind_) {
        case Kind::ArchiveFile:
            return "ArchiveFile (" + (io_error() ? io_error()->to_string() : "") + ")";
        case Kind::Reader:
            return "Reader (" + (reader_error() ? reader_error()->message : "") + ")";
        case Kind::ArchiveInvalid:
            return "ArchiveInvalid";
        case Kind::ArchiveLimits:
            return "ArchiveLimits";
        case Kind::UnsafePath:
            return "UnsafePath";
        case Kind::Folder:
            return "Folder (" + (folder_error() ? folder_error()->to_string() : "") + ")";
        case Kind::File:
            return "File (" + (io_error() ? io_error()->to_string() : "") + ")";
    }
    // Reached only for a value outside the cases above. With no default label, compilers can warn
    // when a new kind is missing from the switch.
    return "ExtractionError";
}

std::expected<platform::File, ExtractionError> open_archive_in(const GameFolder& game,
                                                               std::string_view archive) {
    auto located = game.locate(archive);
    if (!located) {
        // An unsafe path keeps its own meaning as a folder error; other failures to locate the
        // archive count as trouble with the archive file.
        if (located.error().is_unsafe_path()) {
            return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
        }
        return std::unexpected(ExtractionError::archive_file(std::move(located.error().io)));
    }
    // Opened by name in the parent folder that the lookup holds open, so the path is not resolved
    // a second time.
    auto file =
        located->parent.folder().open_regular_file(located->name, platform::FileAccess::Read);
    if (!file) return std::unexpected(ExtractionError::archive_file(std::move(file.error())));
    return std::move(*file);
}

std::expected<void, ExtractionError> extract_zip_archive_in(
    const GameFolder& game, const platform::File& archive, std::string_view destination,
    const stdfs::path& base, const ExtractionRules& rules, const FreeSpaceProbe& free_space) {
    return extract_opened(archive, base, walk_destination(game, destination), rules, free_space);
}

std::expected<void, ExtractionError> extract_zip_archive_into(
    const platform::File& archive, const platform::Directory& destination, const stdfs::path& base,
    const ExtractionRules& rules, const FreeSpaceProbe& free_space) {
    // A held folder stands in a WalkedFolder as the root does: borrowed, not owned.
    const auto held = [&destination]() -> std::expected<WalkedFolder, ExtractionError> {
        WalkedFolder folder;
        // Points at the caller's folder, which therefore has to stay open until the extraction
        // returns.
        folder.root = &destination;
        return folder;
    };
    return extract_opened(archive, base, held, rules, free_space);
}

std::expected<void, ExtractionError> extract_zip_archive(const GameFolder& game,
                                                         const stdfs::path& archive_path,
                                                         const stdfs::path& base,
                                                         const stdfs::path& destination,
                                                         const ExtractionRules& rules,
                                                         const FreeSpaceProbe& free_space) {
    auto file = [&]() -> std::expected<platform::File, ExtractionError> {
        // Decides how the archive is opened: by its plain path outside the base, or walked from
        // the held game folder inside it.
        if (!is_under_root(base, archive_path)) {
            // path-ok: outside the game directory, nothing there is the launcher's to guard.
            auto opened = platform::open_regular_file(archive_path, platform::FileAccess::Read);
            if (!opened) return std::unexpected(ExtractionError::archive_file(opened.error()));
            return std::move(*opened);
        }
        // Below it, only plain names lead anywhere (a ".." is refused as a link would be).
        const auto relative = relative_below(base, archive_path);
        if (!relative) {
            return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
        }
        return open_archive_in(game, *relative);
    }();
    if (!file) return std::unexpected(std::move(file.error()));

    // Resolving the destination waits in this callback, so an unusable destination is reported
    // only after the archive has passed its checks and the space has been found sufficient.
    const auto reach = [&]() -> std::expected<WalkedFolder, ExtractionError> {
        // A destination outside the root, or named through "..", is refused as a link would be.
        const auto relative = relative_below(base, destination);
        if (!relative) {
            return std::unexpected(ExtractionError::folder(FolderError::unsafe_path()));
        }
        return walk_destination(game, *relative)();
    };
    return extract_opened(*file, base, reach, rules, free_space);
}

}  // namespace tamsel::game_folder
