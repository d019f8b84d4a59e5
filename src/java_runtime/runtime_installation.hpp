// Installing the release's Java runtime: the verified archive from the artifact store is extracted
// into a fresh folder under the store's "staging", proven there (layout, release file and headers,
// versions, the publisher's signatures or pinned files, the self-check), and only then moved into
// "runtimes" by one rename and recorded in "active.json". Until the move, a guard removes the
// staging folder on every failure, so a failed installation leaves no half-extracted runtime
// behind; and since a killed one runs no guard, its installer holds a lock on the folder from its
// creation on, by which the next installation tells what a killed one left from what another is
// filling.
//
// Every folder below the game directory is reached from the root its command holds, one component
// at a time, never through a link, and each step (the creation, the checks, the moves, the record,
// the removals) acts relative to the folders so reached: a link put at any level of the store,
// before or during the installation, makes it stop (Folder(UnsafePath)) and never sends a write,
// move or removal outside the game directory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "java_runtime/archive_extraction.hpp"
#include "java_runtime/java_runtime_error.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "java_runtime/runtime_store.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "manifest/client_manifest.hpp"
#include "platform/fs.hpp"
#include "platform/rename.hpp"

namespace tamsel::java_runtime {

// Where the installation finds the runtime's archive in the release.
inline constexpr std::string_view runtime_archive_path = "java/runtime.zip";

// "<runtime id>.<32 lower-case hexadecimal digits of a fresh version-4 UUID>": a new name for every
// attempt, so a leftover never blocks a later one.
std::string fresh_staging_name(std::string_view runtime_id);

// Whether `name` has the form fresh_staging_name gives, for any valid runtime identifier (a
// leftover may be of an earlier release's runtime).
bool is_staging_name(std::string_view name);

// Removes from the store's "staging" what installations that ended without a guard left there
// (killed while they staged a runtime, or while they removed one moved aside): every folder of
// the staging-name form that no installation holds a lock on, never following a link. A live
// installation's folder, and anything not a folder of that form, stay. Answers how many went; a
// folder that cannot be removed stays for a later installation. A missing "staging" holds none;
// a link or a file in place of a folder on the way is Folder(UnsafePath), and a failure to
// reach or list the folder, or to open or lock one in it, ends it (Folder(Io)).
std::expected<std::size_t, JavaRuntimeError> remove_abandoned_staging(
    const game_folder::GameFolder& game);

// Owns a staging folder until it is moved into place: it refers to the game directory's held root
// (which must outlive it), from which every later step walks to the folder, and holds the
// folder's lock, `lock` (the folder itself, open), until the move or its own end; dropping an
// uncommitted guard removes the folder (when it is still there, walking to it from the root),
// ignoring a failure to do so, before it gives up the lock. Move-only.
class RuntimeStagingGuard {
public:
    RuntimeStagingGuard(std::string runtime_id, JavaRuntimePaths paths,
                        const game_folder::GameFolder& game, std::string staging_name,
                        platform::Directory lock);
    RuntimeStagingGuard(RuntimeStagingGuard&& other) noexcept;
    RuntimeStagingGuard& operator=(RuntimeStagingGuard&&) = delete;
    RuntimeStagingGuard(const RuntimeStagingGuard&) = delete;
    RuntimeStagingGuard& operator=(const RuntimeStagingGuard&) = delete;
    ~RuntimeStagingGuard();

    const std::string& runtime_id() const { return runtime_id_; }
    const JavaRuntimePaths& paths() const { return paths_; }
    const game_folder::GameFolder& game() const { return *game_; }
    // The staging folder's own name in "staging", and its path (for messages).
    const std::string& staging_name() const { return staging_name_; }
    const std::filesystem::path& staging_dir() const { return staging_dir_; }
    // Where the checks find the staged runtime.
    RuntimePlace staged() const;
    // The staging folder itself, open and locked; closed once committed.
    const platform::Directory& lock() const { return lock_; }
    bool committed() const { return committed_; }
    // The folder has been moved into place: from here on the guard removes nothing and holds no
    // lock.
    void mark_committed() {
        committed_ = true;
        lock_ = {};
    }

private:
    std::string runtime_id_;
    JavaRuntimePaths paths_;
    const game_folder::GameFolder* game_;
    std::string staging_name_;
    std::filesystem::path staging_dir_;
    platform::Directory lock_;
    bool committed_ = false;
};

struct StagedRuntime {
    RuntimeStagingGuard guard;
    RuntimeReleaseInfo release;
};

// Checks the identifier (InvalidRuntimeId) and that the manifest lists the archive as a Java file
// (ArchiveNotVerified), takes its verified store copy (Install with the store's error), walks to
// "runtimes" and "staging" from the game directory (created when missing; a link or a file in the
// way is Folder(UnsafePath)), refuses a runtime folder of that name already there
// (AlreadyExists: anything of that name that leads somewhere), then creates a fresh staging folder
// in the walked "staging" and locks it before anything is in it (Folder), extracts the archive
// into it and checks its layout. Every failure after the folder exists removes it again. Every
// walk starts from the held root `game`.
std::expected<RuntimeStagingGuard, JavaRuntimeError> prepare_runtime_install(
    const game_folder::GameFolder& game, const JavaRuntimePaths& paths,
    const game_folder::ManagedLayout& layout, std::span<const manifest::ManifestFile> files,
    std::string_view archive_path, std::string_view runtime_id,
    const RuntimeProfile& profile = host_runtime_profile(), const FreeSpaceProbe& free_space = {});

// The staging folder's release file and main-file headers.
std::expected<StagedRuntime, JavaRuntimeError> read_staged_release(RuntimeStagingGuard guard,
                                                                   const RuntimeProfile& profile);

// The exact version and implementor version, and where the profile proves by signature a
// thumbprint text that spells 32 bytes or is empty (else UnexpectedRuntime); then the publisher
// check (verify_publisher_trust), then the self-check of the program it proved (by `run`), in that
// order. The proven files are let go before it returns, so the folder can be moved.
std::expected<StagedRuntime, JavaRuntimeError> verify_staged_runtime(
    StagedRuntime staged, const ExpectedJavaRuntime& expected, const SelfCheckLimits& limits = {},
    const SelfCheckRun& run = platform::run_captured);

// How a runtime folder moves to a name that must be free: platform::rename_no_replace, or (for a
// test) the move that it makes on a volume without the system's no-replace rename.
using FolderMove = std::expected<void, platform::IoError> (*)(
    const platform::Directory& from_folder, std::string_view from_name,
    const platform::Directory& to_folder, std::string_view to_name);

// Walks from the game directory to the store, "staging" and "runtimes" (a link or a file in the
// way: Folder(UnsafePath); a failure to reach one: Filesystem), checks that the staging name
// still names the folder this installation locked (unreadable: Folder(Io); anything else there:
// Folder(UnsafePath)), moves it to <id> in the walked "runtimes" by `move` (never over anything
// there: Filesystem) and writes "active.json" in the walked store through the atomic writer. When
// the record cannot be written the moved runtime is removed again: Filesystem with the writer's
// error, or Folder with the removal's error when that fails too. Gives the installed runtime's
// launch program.
std::expected<std::filesystem::path, JavaRuntimeError> commit_runtime(
    StagedRuntime staged, const RuntimeProfile& profile,
    FolderMove move = platform::rename_no_replace);

// Whether a failed proof of the active runtime shows its folder bad, so that a new copy may take
// its place: its record missing, damaged or naming another version, its release file or main
// files not the expected ones, or a self-check that answered wrongly. A self-check that ran out of
// time (a busy machine) or never ran (no process to be had), a failure to read, or anything else
// says nothing of the folder.
bool shows_runtime_folder_bad(const JavaRuntimeError& failure);

// The installation's Java step: the store of the game directory whose root `game` holds (`layout`
// gives its paths), whose staging folders abandoned by killed installations go first
// (remove_abandoned_staging, best effort); nothing more when its active runtime is proven.
// Otherwise, where a runtime folder of the release's identifier stands: when the proof's failure
// shows it bad (shows_runtime_folder_bad) and `in_use` (when given) says no game runs from it, it
// is moved aside into "staging" and removed, and the release's runtime is installed and recorded;
// else the proof's failure is returned and the folder kept. Without such a folder the release's
// runtime is installed. Both the move aside and the commit go by `move`; every self-check goes by
// `run`.
std::expected<void, JavaRuntimeError> ensure_java_runtime(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits = {}, const std::function<bool()>& in_use = {},
    FolderMove move = platform::rename_no_replace,
    const SelfCheckRun& run = platform::run_captured);

}  // namespace tamsel::java_runtime
