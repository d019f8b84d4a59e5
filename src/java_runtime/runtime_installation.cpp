#include "java_runtime/runtime_installation.hpp"

#include <utility>

#include "core/uuid.hpp"
#include "distribution/artifact_store.hpp"
#include "java_runtime/folder_access.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/locked_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/publisher_signature.hpp"
#include "platform/rename.hpp"

namespace tamsel::java_runtime {

namespace {

namespace stdfs = std::filesystem;
using distribution::InstallError;
using game_folder::FolderError;
using game_folder::GameFolder;
using game_folder::WalkMode;

JavaRuntimeError install_failure(InstallError error) {
    return JavaRuntimeError::install(std::move(error));
}

JavaRuntimeError io_failure(platform::IoError error) {
    return JavaRuntimeError::folder(FolderError::io_error(std::move(error)));
}

// A walk of the commit, which reported a folder it could not open as Filesystem: a link or a file
// in the way is still Folder(UnsafePath).
JavaRuntimeError commit_walk_failure(FolderError error) {
    if (error.is_unsafe_path()) return folder_failure(std::move(error));
    return JavaRuntimeError::filesystem(std::move(error.io));
}

// Writes "active.json" whole in the store's held folder: temporary sibling, the compact record,
// flushed, renamed over, all relative to the folder. An installation killed in an earlier write
// left its temporary file, which nothing else would ever remove: it goes first (best effort; a
// live writer's stays).
std::expected<void, platform::IoError> write_active_record(const platform::Directory& store_folder,
                                                           const stdfs::path& shown_store,
                                                           const ActiveState& state) {
    (void)platform::remove_abandoned_temporaries(
        store_folder, [](std::string_view name) { return name == active_state_file_name; });
    auto writer = platform::AtomicFileWriter::open_in(store_folder, active_state_file_name,
                                                      shown_store / active_state_file_name);
    if (!writer) return std::unexpected(writer.error());
    if (auto written = writer->file().write_all(active_state_json(state)); !written) {
        return written;
    }
    if (auto synced = writer->file().sync(); !synced) return synced;
    return writer->commit();
}

}  // namespace

std::string fresh_staging_name(std::string_view runtime_id) {
    return std::string(runtime_id) + "." + core::uuid_v4().simple();
}

bool is_staging_name(std::string_view name) {
    constexpr std::size_t digits = 32;
    if (name.size() < digits + 1 || name[name.size() - digits - 1] != '.') return false;
    const auto suffix = name.substr(name.size() - digits);
    return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
           is_valid_runtime_id(name.substr(0, name.size() - digits - 1));
}

std::expected<std::size_t, JavaRuntimeError> remove_abandoned_staging(const GameFolder& game) {
    auto staging = game.walk(staging_relative);
    if (!staging) {
        if (staging.error().is_not_found()) return 0;
        return std::unexpected(folder_failure(std::move(staging.error())));
    }
    const platform::Directory& folder = staging->folder();
    auto removed = platform::remove_abandoned_folders(
        folder, is_staging_name,
        [&](std::string_view name) { return game_folder::remove_tree(folder, name).has_value(); });
    if (!removed) return std::unexpected(io_failure(removed.error()));
    return *removed;
}

RuntimeStagingGuard::RuntimeStagingGuard(std::string runtime_id, JavaRuntimePaths paths,
                                         const GameFolder& game, std::string staging_name,
                                         platform::Directory lock)
    : runtime_id_(std::move(runtime_id)),
      paths_(std::move(paths)),
      game_(&game),
      staging_name_(std::move(staging_name)),
      staging_dir_(paths_.staging / platform::path_from_utf8(staging_name_)),
      lock_(std::move(lock)) {}

RuntimeStagingGuard::RuntimeStagingGuard(RuntimeStagingGuard&& other) noexcept
    : runtime_id_(std::move(other.runtime_id_)),
      paths_(std::move(other.paths_)),
      game_(other.game_),
      staging_name_(std::move(other.staging_name_)),
      staging_dir_(std::move(other.staging_dir_)),
      lock_(std::move(other.lock_)),
      committed_(std::exchange(other.committed_, true)) {}

RuntimeStagingGuard::~RuntimeStagingGuard() {
    if (committed_) return;
    // Best effort, and nothing when the folder is gone: a folder left here has a unique name and
    // blocks nothing, and once the lock goes with the guard the next installation removes it.
    if (auto staging = game_->walk(staging_relative)) {
        (void)game_folder::remove_tree(staging->folder(), staging_name_);
    }
}

RuntimePlace RuntimeStagingGuard::staged() const {
    return RuntimePlace{game_, relative_in(staging_relative, staging_name_), staging_dir_};
}

std::expected<RuntimeStagingGuard, JavaRuntimeError> prepare_runtime_install(
    const GameFolder& game, const JavaRuntimePaths& paths, const game_folder::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, std::string_view archive_path,
    std::string_view runtime_id, const RuntimeProfile& profile, const FreeSpaceProbe& free_space) {
    if (!is_valid_runtime_id(runtime_id)) {
        return std::unexpected(JavaRuntimeError::invalid_runtime_id());
    }
    const auto* record = manifest::find_manifest_file(files, archive_path);
    if (record == nullptr || record->category != manifest::FileCategory::Java) {
        return std::unexpected(JavaRuntimeError::archive_not_verified());
    }
    auto artifact = distribution::verified_artifact_for_path(game, layout, files, archive_path);
    if (!artifact) return std::unexpected(install_failure(std::move(artifact.error())));

    auto runtimes = game.walk(runtimes_relative, WalkMode::Create);
    if (!runtimes) return std::unexpected(folder_failure(std::move(runtimes.error())));
    if (runtimes->folder().target_attributes(runtime_id)) {
        return std::unexpected(JavaRuntimeError::already_exists());
    }

    auto staging = game.walk(staging_relative, WalkMode::Create);
    if (!staging) return std::unexpected(folder_failure(std::move(staging.error())));
    // Locked from its creation on, so no installation's sweep takes it while it is filled.
    auto created = platform::create_locked_folder(staging->folder(),
                                                  [&] { return fresh_staging_name(runtime_id); });
    if (!created) return std::unexpected(io_failure(created.error()));
    RuntimeStagingGuard guard(std::string(runtime_id), paths, game, std::move(created->name),
                              std::move(created->folder));

    // The extraction reaches the folder from the game directory itself, never through a link.
    if (auto extracted = extract_runtime_archive(game, artifact->path, paths.base,
                                                 guard.staging_dir(), free_space);
        !extracted) {
        return std::unexpected(std::move(extracted.error()));
    }
    if (auto checked = check_runtime_layout(guard.staged(), profile); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return guard;
}

std::expected<StagedRuntime, JavaRuntimeError> read_staged_release(RuntimeStagingGuard guard,
                                                                   const RuntimeProfile& profile) {
    auto release = parse_release_file(guard.staged(), profile);
    if (!release) return std::unexpected(std::move(release.error()));
    return StagedRuntime{std::move(guard), std::move(*release)};
}

std::expected<StagedRuntime, JavaRuntimeError> verify_staged_runtime(
    StagedRuntime staged, const ExpectedJavaRuntime& expected, const SelfCheckLimits& limits,
    const SelfCheckRun& run) {
    if (staged.release.javaVersion != expected.version ||
        staged.release.implementorVersion != expected.fullVersion) {
        return std::unexpected(JavaRuntimeError::unexpected_runtime());
    }
    // A thumbprint text that names no certificate is not the expected runtime's. (An empty one
    // is a build that cannot prove any runtime: the publisher check says it is unsupported.)
    if (expected.profile->publisher_proof == PublisherProof::Signature &&
        !expected.publisherThumbprint.empty() &&
        !platform::parse_certificate_thumbprint(expected.publisherThumbprint)) {
        return std::unexpected(JavaRuntimeError::unexpected_runtime());
    }
    // Nothing from the archive runs before its main files are proven to be the publisher's.
    const auto folder = staged.guard.staged();
    auto proven = verify_publisher_trust(folder, expected);
    if (!proven) return std::unexpected(std::move(proven.error()));
    if (auto checked = run_self_check(folder, *proven, expected, limits, run); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return staged;
}

std::expected<stdfs::path, JavaRuntimeError> commit_runtime(StagedRuntime staged,
                                                            const RuntimeProfile& profile,
                                                            FolderMove move) {
    RuntimeStagingGuard& guard = staged.guard;
    const auto& id = guard.runtime_id();
    const JavaRuntimePaths& paths = guard.paths();
    const stdfs::path final_dir = paths.runtimes / platform::path_from_utf8(id);

    // Every folder the commit acts in is walked to again from the root here: whatever was put in
    // the place of one since the runtime was staged, the move and the record land where the walks
    // went, and a link on the way stops the commit.
    const GameFolder& game = guard.game();
    auto store = game.walk(store_relative);
    if (!store) return std::unexpected(commit_walk_failure(std::move(store.error())));
    auto staging = game.walk(staging_relative);
    if (!staging) return std::unexpected(commit_walk_failure(std::move(staging.error())));
    auto runtimes = game.walk(runtimes_relative);
    if (!runtimes) return std::unexpected(commit_walk_failure(std::move(runtimes.error())));

    // Only the very folder this installation locked, filled and proved is moved.
    const auto own = staging->folder().own_attributes(guard.staging_name());
    if (!own) return std::unexpected(io_failure(own.error()));
    const auto locked = guard.lock().attributes();
    if (!locked) return std::unexpected(io_failure(locked.error()));
    if (!own->is_directory() || !own->same_node(*locked)) {
        return std::unexpected(JavaRuntimeError::folder(FolderError::unsafe_path()));
    }
    // Never over whatever came to stand at the final name since it was found free.
    if (auto moved = move(staging->folder(), guard.staging_name(), runtimes->folder(), id);
        !moved) {
        return std::unexpected(JavaRuntimeError::filesystem(moved.error()));
    }
    guard.mark_committed();
    (void)runtimes->folder().sync();

    const ActiveState record{std::string(active_state_schema), id, staged.release.javaVersion,
                             staged.release.architecture};
    if (auto written = write_active_record(store->folder(), paths.root, record); !written) {
        // Without its record the runtime could never be proven again, only block later
        // installations: it goes, so the next one starts from nothing.
        if (auto removed = game_folder::remove_tree(runtimes->folder(), id); !removed) {
            return std::unexpected(folder_failure(std::move(removed.error())));
        }
        return std::unexpected(JavaRuntimeError::filesystem(std::move(written.error())));
    }
    return final_dir / profile.launch_executable;
}

bool shows_runtime_folder_bad(const JavaRuntimeError& failure) {
    switch (failure.kind()) {
        case JavaRuntimeError::Kind::InvalidMetadata:
        case JavaRuntimeError::Kind::UnexpectedRuntime:
        case JavaRuntimeError::Kind::PublisherSignature:
            return true;
        case JavaRuntimeError::Kind::SelfCheckFailed:
            // One that never ran proved nothing, as one that ran out of time.
            return !failure.self_check_never_ran();
        case JavaRuntimeError::Kind::Filesystem: {
            // The record itself missing: the launcher ended between the move and the record.
            const auto* io = failure.io_error();
            return io != nullptr && io->kind == platform::IoErrorKind::NotFound;
        }
        default:
            return false;
    }
}

std::expected<void, JavaRuntimeError> ensure_java_runtime(
    const GameFolder& game, const game_folder::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits, const std::function<bool()>& in_use, FolderMove move,
    const SelfCheckRun& run) {
    auto paths = java_runtime_paths(game, layout.root);
    if (!paths) return std::unexpected(std::move(paths.error()));
    // A killed installation ran no guard; what it left would otherwise stay for good.
    (void)remove_abandoned_staging(game);
    auto active = load_active_runtime(game, *paths, expected, limits, run);
    if (active) return {};

    const RuntimeProfile& profile = *expected.profile;
    const std::string runtime_id(profile.runtime_id);
    // A folder of this identifier that does not prove itself (changed files, no record, a record
    // naming another runtime) would refuse every installation for good: it is moved aside into
    // staging and removed. When it cannot be moved, the installation below says it exists. A
    // proof that failed for another reason, or a game running from the folder, keeps it: the
    // next installation proves it again. Both folders are walked to from the root, so the folder
    // moves between the real "runtimes" and "staging" or not at all.
    if (auto runtimes = game.walk(runtimes_relative);
        runtimes && runtimes->folder().target_attributes(runtime_id)) {
        if (!shows_runtime_folder_bad(active.error()) || (in_use && in_use())) {
            return std::unexpected(std::move(active.error()));
        }
        const std::string aside = fresh_staging_name(runtime_id);
        auto staging = game.walk(staging_relative);
        if (staging && move(runtimes->folder(), runtime_id, staging->folder(), aside)) {
            (void)game_folder::remove_tree(staging->folder(), aside);
        }
    }

    auto guard = prepare_runtime_install(game, *paths, layout, files, runtime_archive_path,
                                         runtime_id, profile);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto staged = read_staged_release(std::move(*guard), profile);
    if (!staged) return std::unexpected(std::move(staged.error()));
    auto verified = verify_staged_runtime(std::move(*staged), expected, limits, run);
    if (!verified) return std::unexpected(std::move(verified.error()));
    auto committed = commit_runtime(std::move(*verified), profile, move);
    if (!committed) return std::unexpected(std::move(committed.error()));
    return {};
}

}  // namespace tamsel::java_runtime
