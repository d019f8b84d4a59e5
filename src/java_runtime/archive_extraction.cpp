#include "java_runtime/archive_extraction.hpp"

#include <zip.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "distribution/managed_layout.hpp"
#include "platform/fs.hpp"
#include "platform/handle_transfer.hpp"

namespace tamsel::java_runtime {

namespace {

namespace stdfs = std::filesystem;
using distribution::InstallError;
using errors::IoErrorKind;

constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_symlink = 0120000;
constexpr std::uint32_t execute_bits = 0111;
constexpr std::uint32_t extracted_file_mode = 0644;
constexpr std::size_t copy_buffer_size = 64 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

ArchiveError archive_error(zip_error_t* error) {
    return ArchiveError{zip_error_code_zip(error), zip_error_strerror(error)};
}

ArchiveError archive_error_of_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ArchiveError held = archive_error(&error);
    zip_error_fini(&error);
    return held;
}

JavaRuntimeError operation_failed(zip_t* archive) {
    return JavaRuntimeError::archive_operation(archive_error(zip_get_error(archive)));
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

struct PlanEntry {
    std::vector<std::string> parts;  // below the top folder
    zip_uint64_t index = 0;
    std::uint64_t size = 0;
    bool folder = false;
    // The Unix execute bits to give the file; 0 keeps the created mode.
    std::uint32_t execute = 0;
};

std::string joined_key(const std::vector<std::string>& parts) {
    std::string key;
    for (const auto& part : parts) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return core::ascii_lowered(key);
}

bool acceptable_part(const std::string& part) {
    return core::is_valid_utf8(part) && distribution::validate_path_component(part);
}

// The checks of one entry; its plan entry, nullopt for the top folder's own entry.
struct PlanState {
    std::optional<std::string> top_folder;
    std::map<std::string, bool, std::less<>> names;  // lower-cased key -> is a folder
    std::uint64_t total = 0;
};

std::expected<std::optional<PlanEntry>, JavaRuntimeError> plan_entry(zip_t* archive,
                                                                     zip_uint64_t index,
                                                                     PlanState& state) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
        return std::unexpected(operation_failed(archive));
    }
    // An encrypted entry cannot be opened without a password; it fails as its opening would.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(
            JavaRuntimeError::archive_operation(archive_error_of_code(ZIP_ER_NOPASSWD)));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        zip_compression_method_supported(stat.comp_method, 0) == 0) {
        return std::unexpected(JavaRuntimeError::archive_invalid());
    }
    {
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
    if (mode != 0 && (mode & unix_type_mask) == unix_symlink) {
        return std::unexpected(JavaRuntimeError::unsafe_path());
    }

    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
        return std::unexpected(JavaRuntimeError::archive_invalid());
    }
    if (stat.size > max_entry_size || !within_compression_ratio(stat.size, stat.comp_size)) {
        return std::unexpected(JavaRuntimeError::archive_limits());
    }
    state.total = saturating_add(state.total, stat.size);
    if (state.total > max_total_size) return std::unexpected(JavaRuntimeError::archive_limits());

    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return std::unexpected(operation_failed(archive));
    const std::string_view name(raw_name);
    if (name.find('\\') != std::string_view::npos)
        return std::unexpected(JavaRuntimeError::unsafe_path());
    auto parts = enclosed_name(name);
    if (!parts || parts->empty() || !std::all_of(parts->begin(), parts->end(), acceptable_part)) {
        return std::unexpected(JavaRuntimeError::unsafe_path());
    }
    if (!state.top_folder) {
        state.top_folder = parts->front();
    } else if (parts->front() != *state.top_folder) {
        return std::unexpected(JavaRuntimeError::unsafe_path());
    }
    parts->erase(parts->begin());

    const bool folder = name.ends_with('/');
    if (parts->empty()) {
        if (folder) return std::optional<PlanEntry>{};
        return std::unexpected(JavaRuntimeError::unsafe_path());
    }

    auto key = joined_key(*parts);
    // The same name twice, or two names a case-insensitive file system would take for one.
    if (!state.names.emplace(key, folder).second)
        return std::unexpected(JavaRuntimeError::unsafe_path());
    // Each folder on the way is the key up to one of its separators, so no key is built twice.
    for (auto separator = key.find('/'); separator != std::string::npos;
         separator = key.find('/', separator + 1)) {
        const auto found = state.names.find(std::string_view(key).substr(0, separator));
        if (found != state.names.end() && !found->second) {
            return std::unexpected(JavaRuntimeError::unsafe_path());
        }
    }
    if (!folder) {
        // Keys that begin with "<key>/" sort right after it.
        const auto below = state.names.lower_bound(key + '/');
        if (below != state.names.end() && below->first.starts_with(key + '/')) {
            return std::unexpected(JavaRuntimeError::unsafe_path());
        }
    }
    return PlanEntry{
        .parts = std::move(*parts),
        .index = index,
        .size = stat.size,
        .folder = folder,
        .execute = folder ? 0 : (mode & execute_bits),
    };
}

// The folders of the second pass, walked from the staging folder one real folder at a time, so no
// name is ever resolved through a link. The folder reached last stays open: archive entries come
// grouped by folder, and one open folder (not one per level) bounds the handles however deep the
// names go.
class FolderWalk {
public:
    explicit FolderWalk(platform::Directory staging) : staging_(std::move(staging)) {}

    // The folder of the first `count` parts, created where missing.
    std::expected<const platform::Directory*, JavaRuntimeError> reach(
        const std::vector<std::string>& parts, std::size_t count) {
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
                current_parts_.clear();
                current_ = platform::Directory();
                return std::unexpected(std::move(child.error()));
            }
            current_ = std::move(*child);
            current_parts_.push_back(parts[i]);
        }
        return &current();
    }

private:
    const platform::Directory& current() const {
        return current_parts_.empty() ? staging_ : current_;
    }

    static JavaRuntimeError io(IoError error) {
        return JavaRuntimeError::install(InstallError::io(std::move(error)));
    }

    static std::expected<platform::Directory, JavaRuntimeError> open_child(
        const platform::Directory& parent, const std::string& name) {
        const auto attributes = parent.own_attributes(name);
        if (!attributes) return std::unexpected(io(attributes.error()));
        if (!attributes->is_directory()) {
            return std::unexpected(JavaRuntimeError::install(InstallError::reparse_point()));
        }
        auto child = parent.open_directory(name);
        if (!child) {
            const auto kind = child.error().kind;
            if (kind == IoErrorKind::NotADirectory || kind == IoErrorKind::FilesystemLoop) {
                return std::unexpected(JavaRuntimeError::install(InstallError::reparse_point()));
            }
            return std::unexpected(io(child.error()));
        }
        return std::move(*child);
    }

    static std::expected<platform::Directory, JavaRuntimeError> ensure_child(
        const platform::Directory& parent, const std::string& name) {
        if (!parent.own_attributes(name)) {
            if (auto created = parent.create_directory(name);
                !created && created.error().kind != IoErrorKind::AlreadyExists) {
                return std::unexpected(io(created.error()));
            }
        }
        return open_child(parent, name);
    }

    platform::Directory staging_;
    std::vector<std::string> current_parts_;
    platform::Directory current_;
};

std::expected<void, JavaRuntimeError> write_file(zip_t* archive, const PlanEntry& entry,
                                                 const platform::Directory& folder) {
    Entry content(zip_fopen_index(archive, entry.index, 0));
    if (!content) return std::unexpected(operation_failed(archive));
    const auto& name = entry.parts.back();
    auto file = folder.open_regular_file(name, platform::FileAccess::Write,
                                         platform::FileCreation::CreateNew, extracted_file_mode);
    if (!file) return std::unexpected(JavaRuntimeError::filesystem(file.error()));

    // One byte past the recorded size is enough to see that the content is longer.
    const std::uint64_t wanted = saturating_add(entry.size, 1);
    std::uint64_t copied = 0;
    std::vector<std::uint8_t> buffer(copy_buffer_size);
    while (copied < wanted) {
        const auto take =
            static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), wanted - copied));
        const zip_int64_t got = zip_fread(content.get(), buffer.data(), take);
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(content.get()));
            // libzip reports content that ends before its recorded size as an inconsistency.
            if (code == ZIP_ER_INCONS) return std::unexpected(JavaRuntimeError::archive_invalid());
            return std::unexpected(JavaRuntimeError::filesystem(IoError::raised(
                IoErrorKind::InvalidData, zip_error_strerror(zip_file_get_error(content.get())))));
        }
        if (got == 0) break;
        if (auto written = file->write_all(std::span(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            return std::unexpected(JavaRuntimeError::filesystem(written.error()));
        }
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied != entry.size) return std::unexpected(JavaRuntimeError::archive_invalid());

    if (entry.execute != 0) {
        if (auto set = file->set_permissions(extracted_file_mode | entry.execute); !set) {
            return std::unexpected(JavaRuntimeError::filesystem(set.error()));
        }
    }
    if (auto synced = file->sync(); !synced) {
        return std::unexpected(JavaRuntimeError::filesystem(synced.error()));
    }
    const auto attributes = folder.own_attributes(name);
    if (!attributes)
        return std::unexpected(JavaRuntimeError::install(InstallError::io(attributes.error())));
    if (!attributes->is_regular()) {
        return std::unexpected(JavaRuntimeError::install(InstallError::reparse_point()));
    }
    if (auto closed = file->close(); !closed) {
        return std::unexpected(JavaRuntimeError::filesystem(closed.error()));
    }
    return {};
}

std::expected<Archive, JavaRuntimeError> open_archive(const stdfs::path& path) {
    auto file = platform::open_regular_file(path, platform::FileAccess::Read);
    if (!file) return std::unexpected(JavaRuntimeError::filesystem(file.error()));
    auto handle = platform::duplicate_handle(*file);
    if (!handle) return std::unexpected(JavaRuntimeError::filesystem(handle.error()));
    int code = 0;
    zip_t* archive = zip_fdopen(*handle, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        // libzip owns the handle only once it has opened the archive.
        platform::close_transferred_handle(*handle);
        return std::unexpected(JavaRuntimeError::archive_operation(archive_error_of_code(code)));
    }
    return Archive(archive);
}

}  // namespace

std::optional<std::vector<std::string>> enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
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

bool within_compression_ratio(std::uint64_t size, std::uint64_t compressed_size) {
    return size <= saturating_add(saturating_mul(compressed_size, max_compression_ratio),
                                  compression_allowance);
}

std::expected<void, JavaRuntimeError> extract_runtime_archive(const stdfs::path& archive_path,
                                                              const stdfs::path& base,
                                                              const stdfs::path& staging,
                                                              const FreeSpaceProbe& free_space) {
    auto archive = open_archive(archive_path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    if (count < 1 || static_cast<std::uint64_t>(count) > max_archive_entries) {
        return std::unexpected(JavaRuntimeError::archive_limits());
    }

    PlanState state;
    std::vector<PlanEntry> plan;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        auto entry = plan_entry(archive->get(), index, state);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (*entry) plan.push_back(std::move(**entry));
    }

    std::uint64_t needed = extraction_space_reserve;
    for (const auto& entry : plan) {
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - needed) {
            return std::unexpected(JavaRuntimeError::archive_limits());
        }
        needed += entry.size;
    }
    auto available = free_space ? free_space(base) : distribution::available_disk_space(base);
    if (!available) return std::unexpected(JavaRuntimeError::install(std::move(available.error())));
    if (*available < needed) {
        return std::unexpected(JavaRuntimeError::install(InstallError::insufficient_disk_space()));
    }

    // The staging folder must itself be a real folder below the game directory.
    if (auto checked = distribution::create_dir_all_safely(base, staging); !checked) {
        return std::unexpected(JavaRuntimeError::install(std::move(checked.error())));
    }
    auto opened = platform::Directory::open(staging);
    if (!opened)
        return std::unexpected(JavaRuntimeError::install(InstallError::io(opened.error())));
    FolderWalk walk(std::move(*opened));
    for (const auto& entry : plan) {
        auto folder =
            walk.reach(entry.parts, entry.folder ? entry.parts.size() : entry.parts.size() - 1);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (entry.folder) continue;
        if (auto written = write_file(archive->get(), entry, **folder); !written) return written;
    }
    return {};
}

}  // namespace tamsel::java_runtime
