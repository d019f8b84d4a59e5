// The install transaction's test fixture: a file system that can stop as a crash would, two
// releases, and game directories holding them. Shared by the portable suite and the cases of one
// system's own nodes (linux/).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sha256.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/install_transaction.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/transaction_journal.hpp"
#include "platform/fs.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::transaction_test {

using game_folder::ManagedLayout;
using game_folder::prepare_managed_layout;

using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;
using platform::IoError;
using platform::IoErrorKind;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;
using Tree = testing::TreeSnapshot;

// ---- a file system that can stop ---------------------------------------------------------------

enum class Op {
    CreateDirectories,
    CreateFile,
    OpenReplacement,
    Write,
    Sync,
    Commit,
    SyncDirectory,
    RemoveFile,
    RemoveTree,
};

// Runs the transaction's file operations for real, except that forced flushes are only counted: a
// crash test cannot observe them, and each costs milliseconds. Given a budget it "dies" after that
// many operations: the one beyond the budget and every later one fail, as if the process had
// ended there. A dying write leaves half of its bytes and a dying tree removal deletes one file
// first, as a crash in the middle of them would. `fail` makes single operations fail without
// dying.
class ScriptedFs final : public TransactionFs {
public:
    ScriptedFs() = default;
    explicit ScriptedFs(std::size_t budget) : budget_(budget) {}

    std::function<bool(Op, const stdfs::path&)> fail;
    // Dies at the first operation this accepts, whatever the budget.
    std::function<bool(Op, const stdfs::path&)> die_when;
    // Called before each commit is attempted, with the writer's target.
    std::function<void(const stdfs::path&)> before_commit;
    // The text of every journal that was committed, in order.
    std::vector<std::string> journals;
    // Every operation asked for, in order, with the path it names (none for writes and flushes
    // of open files).
    std::vector<std::pair<Op, stdfs::path>> log;
    // The targets committed without forcing their content and folder to disk.
    std::set<stdfs::path> left_unflushed;
    // Each file flush let through: its place in the log and the file it flushed.
    std::vector<std::pair<std::size_t, platform::NodeAttributes>> synced;

    bool died() const { return died_; }
    std::size_t operations() const { return operations_; }
    bool committed_journal_written() const {
        for (const auto& text : journals) {
            if (text.find("\"phase\":\"committed\"") != std::string::npos) return true;
        }
        return false;
    }

    std::expected<game_folder::WalkedFolder, InstallError> create_directories(
        const game_folder::GameFolder& game, std::string_view relative,
        const stdfs::path& shown) override {
        if (verdict(Op::CreateDirectories, shown) != Verdict::Go) {
            return std::unexpected(InstallError::io(injected()));
        }
        return system_transaction_fs().create_directories(game, relative, shown);
    }
    std::expected<platform::File, IoError> create_file(const platform::Directory& folder,
                                                       std::string_view name,
                                                       const stdfs::path& path) override {
        if (verdict(Op::CreateFile, path) != Verdict::Go) return std::unexpected(injected());
        return system_transaction_fs().create_file(folder, name, path);
    }
    std::expected<platform::AtomicFileWriter, IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const stdfs::path& target) override {
        if (verdict(Op::OpenReplacement, target) != Verdict::Go) {
            return std::unexpected(injected());
        }
        return system_transaction_fs().open_replacement(folder, name, target);
    }
    std::expected<void, IoError> write(platform::File& file,
                                       std::span<const std::uint8_t> bytes) override {
        const auto go = verdict(Op::Write, {});
        if (go == Verdict::Die) (void)file.write_all(bytes.first(bytes.size() / 2));
        if (go != Verdict::Go) return std::unexpected(injected());
        return file.write_all(bytes);
    }
    // A copy is one write of the source's remaining bytes.
    std::expected<void, IoError> copy(platform::File& source,
                                      platform::File& destination) override {
        auto bytes = source.read_all();
        if (!bytes) return std::unexpected(bytes.error());
        return write(destination, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                            bytes->size()));
    }
    std::expected<void, IoError> sync(platform::File& file) override {
        if (verdict(Op::Sync, {}) != Verdict::Go) return std::unexpected(injected());
        if (auto node = file.attributes()) {
            std::lock_guard guard(lock_);
            synced.emplace_back(log.size() - 1, *node);
        }
        return {};
    }
    std::expected<void, IoError> commit(platform::AtomicFileWriter& writer,
                                        platform::AtomicFileWriter::Flush flush) override {
        if (before_commit) before_commit(writer.target_path());
        if (verdict(Op::Commit, writer.target_path()) != Verdict::Go) {
            return std::unexpected(injected());
        }
        if (flush == platform::AtomicFileWriter::Flush::ByCaller) {
            std::lock_guard guard(lock_);
            left_unflushed.insert(writer.target_path());
        }
        // The system's commit without its flushes; a failed one leaves no temporary file.
        auto committed =
            system_transaction_fs().commit(writer, platform::AtomicFileWriter::Flush::ByCaller);
        if (!committed) return committed;
        // Read under its own name: the writer's lock keeps every other reader out of the
        // temporary file where locks bind (Windows).
        if (writer.target_path().filename() == transaction_journal_file_name) {
            std::string text = testing::read_file(writer.target_path());
            std::lock_guard guard(lock_);
            journals.push_back(std::move(text));
        }
        return {};
    }
    std::expected<void, IoError> sync_directory(const platform::Directory& /*folder*/,
                                                const stdfs::path& shown) override {
        if (verdict(Op::SyncDirectory, shown) != Verdict::Go) return std::unexpected(injected());
        return {};
    }
    std::expected<void, IoError> remove_file(const platform::Directory& folder,
                                             std::string_view name,
                                             const stdfs::path& path) override {
        if (verdict(Op::RemoveFile, path) != Verdict::Go) return std::unexpected(injected());
        return system_transaction_fs().remove_file(folder, name, path);
    }
    std::expected<void, InstallError> remove_tree(const platform::Directory& folder,
                                                  std::string_view name,
                                                  const stdfs::path& shown) override {
        const auto go = verdict(Op::RemoveTree, shown);
        if (go == Verdict::Die) remove_one_file_below(shown);
        if (go != Verdict::Go) return std::unexpected(InstallError::io(injected()));
        return system_transaction_fs().remove_tree(folder, name, shown);
    }

private:
    enum class Verdict { Go, Fail, Die };

    Verdict verdict(Op op, const stdfs::path& path) {
        // Files may be placed on several threads at once.
        std::lock_guard guard(lock_);
        ++operations_;
        log.emplace_back(op, path);
        if (died_) return Verdict::Fail;
        if ((budget_ && operations_ > *budget_) || (die_when && die_when(op, path))) {
            died_ = true;
            return Verdict::Die;
        }
        if (fail && fail(op, path)) return Verdict::Fail;
        return Verdict::Go;
    }

    static IoError injected() { return IoError::raised(IoErrorKind::Other, "injected failure"); }

    static void remove_one_file_below(const stdfs::path& folder) {
        std::error_code error;
        for (auto it = stdfs::recursive_directory_iterator(folder, error);
             !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                stdfs::remove(it->path(), error);
                return;
            }
        }
    }

    std::mutex lock_;
    std::optional<std::size_t> budget_;
    std::size_t operations_ = 0;
    std::atomic<bool> died_ = false;
};

inline bool is_commit_to(Op op, const stdfs::path& path, std::string_view name) {
    return op == Op::Commit && path.filename() == name;
}

// A failure of the first commit to a file of that name only (the rollback then writes it again).
inline std::function<bool(Op, const stdfs::path&)> first_commit_to(std::string_view name) {
    return [name, done = false](Op op, const stdfs::path& path) mutable {
        if (done || !is_commit_to(op, path, name)) return false;
        done = true;
        return true;
    };
}

// ---- releases and game directories -------------------------------------------------------------

inline std::string digest(std::string_view content) {
    return core::sha256_hex(content).value();
}

inline ManifestFile file_for(std::string path, std::string_view content,
                             FileCategory category = FileCategory::Client) {
    return ManifestFile{std::move(path), content.size(),
                        digest(content), "https://origin.example/sha256/" + digest(content),
                        category,        false};
}

inline const Tree old_files = {
    {"a.txt", "alpha"},
    {"config/b.txt", "bravo, old"},
    {"mods/keep.jar", "keep"},
};
// One file unchanged, one changed, one new in a new folder, one kept; plus the Java archive.
inline const Tree new_files = {
    {"a.txt", "alpha"},
    {"config/b.txt", "bravo, new"},
    {"config/deep/c.txt", "charlie"},
    {"mods/keep.jar", "keep"},
};
inline const std::string java_archive = "java runtime archive";

inline ClientManifest release_of(std::string release_id, std::uint64_t sequence, const Tree& files,
                                 bool with_java) {
    ClientManifest manifest;
    manifest.schema = "tamsel-client-manifest/v1";
    manifest.releaseId = std::move(release_id);
    manifest.sequence = sequence;
    for (const auto& [path, content] : files) manifest.files.push_back(file_for(path, content));
    if (with_java) {
        manifest.files.push_back(file_for("java/runtime.zip", java_archive, FileCategory::Java));
    }
    return manifest;
}

// Made on first use, not at load time: the suite's main starts the hashing library first.
inline const ClientManifest& old_release() {
    static const ClientManifest manifest = release_of("r-1", 1, old_files, false);
    return manifest;
}
inline const ClientManifest& new_release() {
    static const ClientManifest manifest = release_of("r-2", 2, new_files, true);
    return manifest;
}

inline ManagedState state_of(const ClientManifest& manifest) {
    return ManagedState{std::string(managed_state_schema), manifest.releaseId, manifest.sequence,
                        collect_client_files(manifest.files)};
}

// Every regular file below a folder with its content, other nodes as a marker. Folders are left
// out: those a transaction creates stay after a rollback.
inline Tree snapshot(const stdfs::path& root) {
    return testing::tree_snapshot(root);
}

inline bool exists_here(const stdfs::path& path) {
    return stdfs::exists(stdfs::symlink_status(path));
}

// A game directory whose store holds both releases, with the old release installed or not.
class Game {
public:
    explicit Game(bool old_installed) {
        auto prepared = prepare_managed_layout(dir_ / "game");
        EXPECT_TRUE(prepared) << prepared.error().to_string();
        if (prepared) layout_ = std::move(*prepared);
        for (const auto* files : {&old_files, &new_files}) {
            for (const auto& [path, content] : *files) store(content);
        }
        store(java_archive);
        // What applying the old release leaves, written directly.
        if (old_installed) {
            for (const auto& [path, content] : old_files) write(path, content);
            write(".tamsel/managed-state.json", *serialize_managed_state(state_of(old_release())));
        }
    }

    const ManagedLayout& layout() const { return layout_; }
    const stdfs::path& root() const { return layout_.root; }
    Tree tree() const { return snapshot(layout_.root); }
    void store(std::string_view content) const {
        dir_.write("game/.tamsel/artifacts/" + digest(content), content);
    }
    void write(std::string_view path, std::string_view content) const {
        dir_.write("game/" + std::string(path), content);
    }
    std::string read(std::string_view path) const { return dir_.read("game/" + std::string(path)); }
    const TempDir& dir() const { return dir_; }
    // The managed folder, held (the case fails when it cannot be reached).
    ManagedFolder managed() const {
        auto managed = open_managed_folder(testing::held_root(layout_.root), layout_);
        EXPECT_TRUE(managed) << managed.error().to_string();
        return managed ? std::move(*managed) : ManagedFolder{};
    }

    // No journal and no rollback folder of any transaction.
    // No journal and no transaction's rollback folder, but for up to `unbegun` of transactions
    // stopped before their first journal: their folder, made first, is named by no journal.
    void expect_finished(std::size_t unbegun = 0) const {
        EXPECT_FALSE(exists_here(transaction_journal_path(layout_.managed_dir)));
        const auto rollback = layout_.managed_dir / rollback_folder_name;
        if (exists_here(rollback)) {
            EXPECT_LE(testing::names_in(rollback).size(), unbegun);
        }
    }

    std::optional<InstallTransaction> journal() const {
        auto journal = read_transaction_journal(testing::held_root(layout_.root), layout_);
        EXPECT_TRUE(journal) << journal.error().to_string();
        return journal ? std::move(*journal) : std::nullopt;
    }

private:
    TempDir dir_;
    ManagedLayout layout_;
};

// The trees a healthy run starts from and ends with.
struct Outcomes {
    Tree before;
    Tree after;
};

inline Outcomes outcomes_of(bool old_installed) {
    Game game(old_installed);
    Outcomes outcomes{game.tree(), {}};
    ScriptedFs fs;
    const auto applied =
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
    EXPECT_TRUE(applied) << applied.error().to_string();
    outcomes.after = game.tree();
    return outcomes;
}

}  // namespace tamsel::distribution::transaction_test
