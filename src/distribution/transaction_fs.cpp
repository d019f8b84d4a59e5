#include "distribution/transaction_fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "distribution/managed_layout.hpp"
#include "platform/path_text.hpp"
#include "runtime/thread_team.hpp"

namespace tamsel::distribution {

namespace {

namespace stdfs = std::filesystem;
using errors::IoError;

class SystemTransactionFs final : public TransactionFs {
public:
    std::expected<void, InstallError> create_directories(const stdfs::path& root,
                                                         const stdfs::path& folder) override {
        return create_dir_all_safely(root, folder);
    }

    std::expected<platform::File, IoError> create_file(const platform::Directory& folder,
                                                       std::string_view name,
                                                       const stdfs::path& /*path*/) override {
        return folder.open_regular_file(name, platform::FileAccess::Write,
                                        platform::FileCreation::CreateNew);
    }

    std::expected<platform::AtomicFileWriter, IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const stdfs::path& target) override {
        return platform::AtomicFileWriter::open_in(folder, name, target);
    }

    std::expected<void, IoError> write(platform::File& file,
                                       std::span<const std::uint8_t> bytes) override {
        return file.write_all(bytes);
    }

    std::expected<void, IoError> copy(platform::File& source,
                                      platform::File& destination) override {
        return destination.copy_from(source);
    }

    std::expected<void, IoError> sync(platform::File& file) override { return file.sync(); }

    std::expected<void, IoError> commit(platform::AtomicFileWriter& writer,
                                        platform::AtomicFileWriter::Flush flush) override {
        auto committed = writer.commit(flush);
        // A failed commit keeps its temporary file; nothing else would ever remove it.
        if (!committed) {
            if (const auto* folder = writer.held_folder()) {
                (void)folder->remove_file(writer.temporary_name());
            } else {
                (void)platform::remove_file(writer.temporary_path());
            }
        }
        return committed;
    }

    std::expected<void, IoError> sync_directory(const stdfs::path& folder) override {
        auto synced = platform::sync_directory(folder);
        // Some file systems cannot flush a folder at all; their renames are as durable as they
        // get, and refusing them would make every installation there fail.
        if (!synced && synced.error().os_code == EINVAL) return {};
        return synced;
    }

    std::expected<void, IoError> remove_file(const platform::Directory& folder,
                                             std::string_view name,
                                             const stdfs::path& /*path*/) override {
        return folder.remove_file(name);
    }

    std::expected<void, InstallError> remove_tree(const stdfs::path& root,
                                                  const stdfs::path& folder) override {
        return remove_tree_under_root(root, folder);
    }
};

}  // namespace

TransactionFs& system_transaction_fs() {
    static SystemTransactionFs fs;
    return fs;
}

std::expected<void, InstallError> PendingFolderFlushes::flush(TransactionFs& fs,
                                                              std::size_t workers) {
    const std::vector<stdfs::path> folders(folders_.begin(), folders_.end());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::optional<std::pair<std::size_t, IoError>> first_failure;
    runtime::run_on_threads(std::min(std::max<std::size_t>(workers, 1), folders.size()), [&] {
        for (std::size_t i = next.fetch_add(1); i < folders.size() && !failed.load();
             i = next.fetch_add(1)) {
            std::expected<void, IoError> synced;
            try {
                synced = fs.sync_directory(folders[i]);
            } catch (...) {
                synced = std::unexpected(
                    IoError::raised(errors::IoErrorKind::Other, "flushing a folder failed"));
            }
            if (synced) continue;
            std::lock_guard guard(lock);
            if (!first_failure || i < first_failure->first) {
                first_failure.emplace(i, std::move(synced.error()));
            }
            failed.store(true);
        }
    });
    if (first_failure) return std::unexpected(InstallError::io(std::move(first_failure->second)));
    folders_.clear();
    return {};
}

std::expected<void, InstallError> create_directories_durably(TransactionFs& fs,
                                                             const stdfs::path& root,
                                                             const stdfs::path& folder,
                                                             PendingFolderFlushes* pending) {
    // The levels below the root, and from which one on they are missing (and will be created).
    std::vector<stdfs::path> levels;
    std::size_t first_missing = 0;
    if (const auto remainder = remainder_under_root(root, folder)) {
        stdfs::path level = root;
        for (const auto& part : *remainder) {
            level /= part;
            levels.push_back(level);
        }
        while (first_missing < levels.size() && platform::own_attributes(levels[first_missing])) {
            ++first_missing;
        }
    }
    if (auto created = fs.create_directories(root, folder); !created) return created;
    for (std::size_t i = first_missing; i < levels.size(); ++i) {
        if (pending != nullptr) {
            pending->add(levels[i].parent_path());
            continue;
        }
        if (auto synced = fs.sync_directory(levels[i].parent_path()); !synced) {
            return std::unexpected(InstallError::io(std::move(synced.error())));
        }
    }
    return {};
}

namespace {

// Fills a fresh writer for `name` in `folder` with `fill` and commits it; an uncommitted writer
// deletes its temporary file when it ends.
template <class Fill>
std::expected<void, IoError> replace_file(TransactionFs& fs, const platform::Directory& folder,
                                          std::string_view name, const stdfs::path& target,
                                          Fill&& fill) {
    auto writer = fs.open_replacement(folder, name, target);
    if (!writer) return std::unexpected(writer.error());
    if (auto filled = fill(writer->file()); !filled) return filled;
    return fs.commit(*writer);
}

}  // namespace

std::expected<void, IoError> replace_file_with_bytes(TransactionFs& fs,
                                                     const platform::Directory& folder,
                                                     std::string_view name,
                                                     const stdfs::path& target,
                                                     std::string_view bytes) {
    return replace_file(fs, folder, name, target, [&](platform::File& file) {
        return fs.write(
            file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    });
}

std::expected<void, IoError> replace_file_with_bytes(TransactionFs& fs, const stdfs::path& target,
                                                     std::string_view bytes) {
    const auto name = platform::utf8_of(target.filename());
    auto folder = platform::Directory::open(target.parent_path());
    if (!folder) return std::unexpected(folder.error());
    return replace_file_with_bytes(fs, *folder, name, target, bytes);
}

std::expected<void, IoError> replace_file_with_copy(TransactionFs& fs,
                                                    const platform::Directory& folder,
                                                    std::string_view name,
                                                    const stdfs::path& target,
                                                    platform::File& source) {
    return replace_file(fs, folder, name, target,
                        [&](platform::File& file) { return fs.copy(source, file); });
}

}  // namespace tamsel::distribution
