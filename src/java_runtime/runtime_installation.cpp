#include "java_runtime/runtime_installation.hpp"

#include <utility>

#include "core/uuid.hpp"
#include "distribution/artifact_store.hpp"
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

JavaRuntimeError install_failure(InstallError error) {
    return JavaRuntimeError::install(std::move(error));
}

// Writes root/"active.json" whole: temporary sibling, the compact record, flushed, renamed over.
// An installation killed in an earlier write left its temporary file, which nothing else would
// ever remove: it goes first (best effort; a live writer's stays).
std::expected<void, errors::IoError> write_active_record(const stdfs::path& root,
                                                         const ActiveState& state) {
    (void)platform::remove_abandoned_temporaries(
        root, [](std::string_view name) { return name == active_state_file_name; });
    auto writer = platform::AtomicFileWriter::open(root / active_state_file_name);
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

std::expected<std::size_t, errors::IoError> remove_abandoned_staging(
    const JavaRuntimePaths& paths) {
    return platform::remove_abandoned_folders(
        paths.staging, is_staging_name, [&](std::string_view name) {
            return distribution::remove_tree_under_root(
                       paths.root, paths.staging / platform::path_from_utf8(name))
                .has_value();
        });
}

RuntimeStagingGuard::RuntimeStagingGuard(std::string runtime_id, stdfs::path staging_dir,
                                         stdfs::path root, stdfs::path runtimes,
                                         platform::Directory lock)
    : runtime_id_(std::move(runtime_id)),
      staging_dir_(std::move(staging_dir)),
      root_(std::move(root)),
      runtimes_(std::move(runtimes)),
      lock_(std::move(lock)) {}

RuntimeStagingGuard::RuntimeStagingGuard(RuntimeStagingGuard&& other) noexcept
    : runtime_id_(std::move(other.runtime_id_)),
      staging_dir_(std::move(other.staging_dir_)),
      root_(std::move(other.root_)),
      runtimes_(std::move(other.runtimes_)),
      lock_(std::move(other.lock_)),
      committed_(std::exchange(other.committed_, true)) {}

RuntimeStagingGuard::~RuntimeStagingGuard() {
    if (committed_ || staging_dir_.empty()) return;
    if (!platform::target_attributes(staging_dir_)) return;
    // Best effort: a folder left here has a unique name and blocks nothing, and once the lock
    // goes with the guard the next installation removes it.
    (void)distribution::remove_tree_under_root(root_, staging_dir_);
}

std::expected<RuntimeStagingGuard, JavaRuntimeError> prepare_runtime_install(
    const JavaRuntimePaths& paths, const distribution::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, std::string_view archive_path,
    std::string_view runtime_id, const RuntimeProfile& profile, const FreeSpaceProbe& free_space) {
    if (!is_valid_runtime_id(runtime_id)) {
        return std::unexpected(JavaRuntimeError::invalid_runtime_id());
    }
    const auto* record = distribution::find_manifest_file(files, archive_path);
    if (record == nullptr || record->category != manifest::FileCategory::Java) {
        return std::unexpected(JavaRuntimeError::archive_not_verified());
    }
    auto artifact = distribution::verified_artifact_for_path(layout, files, archive_path);
    if (!artifact) return std::unexpected(install_failure(std::move(artifact.error())));

    const stdfs::path final_dir = paths.runtimes / platform::path_from_utf8(runtime_id);
    if (platform::target_attributes(final_dir)) {
        return std::unexpected(JavaRuntimeError::already_exists());
    }

    if (auto checked = distribution::create_dir_all_safely(paths.base, paths.staging); !checked) {
        return std::unexpected(install_failure(std::move(checked.error())));
    }
    auto staging = platform::Directory::open(paths.staging);
    if (!staging) return std::unexpected(install_failure(InstallError::io(staging.error())));
    // Locked from its creation on, so no installation's sweep takes it while it is filled.
    auto created =
        platform::create_locked_folder(*staging, [&] { return fresh_staging_name(runtime_id); });
    if (!created) return std::unexpected(install_failure(InstallError::io(created.error())));
    const stdfs::path staging_dir = paths.staging / platform::path_from_utf8(created->name);
    RuntimeStagingGuard guard(std::string(runtime_id), staging_dir, paths.root, paths.runtimes,
                              std::move(created->folder));

    if (auto extracted =
            extract_runtime_archive(artifact->path, paths.base, staging_dir, free_space);
        !extracted) {
        return std::unexpected(std::move(extracted.error()));
    }
    if (auto checked = check_runtime_layout(staging_dir, profile); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return guard;
}

std::expected<StagedRuntime, JavaRuntimeError> read_staged_release(RuntimeStagingGuard guard,
                                                                   const RuntimeProfile& profile) {
    auto release = parse_release_file(guard.staging_dir(), profile);
    if (!release) return std::unexpected(std::move(release.error()));
    return StagedRuntime{std::move(guard), std::move(*release)};
}

std::expected<StagedRuntime, JavaRuntimeError> verify_staged_runtime(
    StagedRuntime staged, const ExpectedJavaRuntime& expected, const SelfCheckLimits& limits) {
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
    if (auto trusted = verify_publisher_trust(staged.guard.staging_dir(), expected); !trusted) {
        return std::unexpected(std::move(trusted.error()));
    }
    if (auto checked = run_self_check(staged.guard.staging_dir(), expected, limits); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return staged;
}

std::expected<stdfs::path, JavaRuntimeError> commit_runtime(StagedRuntime staged,
                                                            const RuntimeProfile& profile,
                                                            FolderMove move) {
    RuntimeStagingGuard& guard = staged.guard;
    const auto& id = guard.runtime_id();
    const stdfs::path final_dir = guard.runtimes() / platform::path_from_utf8(id);

    const auto own = platform::own_attributes(guard.staging_dir());
    if (!own) return std::unexpected(install_failure(InstallError::io(own.error())));
    if (!own->is_directory()) {
        return std::unexpected(install_failure(InstallError::reparse_point()));
    }
    // Never over whatever came to stand at the final name since it was found free.
    auto from = platform::Directory::open(guard.staging_dir().parent_path());
    if (!from) return std::unexpected(JavaRuntimeError::filesystem(from.error()));
    auto to = platform::Directory::open(guard.runtimes());
    if (!to) return std::unexpected(JavaRuntimeError::filesystem(to.error()));
    if (auto moved = move(*from, platform::utf8_of(guard.staging_dir().filename()), *to, id);
        !moved) {
        return std::unexpected(JavaRuntimeError::filesystem(moved.error()));
    }
    guard.mark_committed();
    (void)to->sync();

    const ActiveState record{std::string(active_state_schema), id, staged.release.javaVersion,
                             staged.release.architecture};
    if (auto written = write_active_record(guard.root(), record); !written) {
        // Without its record the runtime could never be proven again, only block later
        // installations: it goes, so the next one starts from nothing.
        if (auto removed = distribution::remove_tree_under_root(guard.root(), final_dir);
            !removed) {
            return std::unexpected(install_failure(std::move(removed.error())));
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
        case JavaRuntimeError::Kind::SelfCheckFailed:
            return true;
        case JavaRuntimeError::Kind::Filesystem: {
            // The record itself missing: the launcher ended between the move and the record.
            const auto* io = failure.io_error();
            return io != nullptr && io->kind == errors::IoErrorKind::NotFound;
        }
        default:
            return false;
    }
}

std::expected<void, JavaRuntimeError> ensure_java_runtime(
    const stdfs::path& game_directory, const distribution::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits, const std::function<bool()>& in_use, FolderMove move) {
    auto paths = java_runtime_paths(game_directory);
    if (!paths) return std::unexpected(std::move(paths.error()));
    // A killed installation ran no guard; what it left would otherwise stay for good.
    (void)remove_abandoned_staging(*paths);
    auto active = load_active_runtime(*paths, expected, limits);
    if (active) return {};

    const RuntimeProfile& profile = *expected.profile;
    const std::string runtime_id(profile.runtime_id);
    // A folder of this identifier that does not prove itself (changed files, no record, a record
    // naming another runtime) would refuse every installation for good: it is moved aside into
    // staging and removed. When it cannot be moved, the installation below says it exists. A
    // proof that failed for another reason, or a game running from the folder, keeps it: the
    // next installation proves it again.
    if (platform::target_attributes(paths->runtimes / platform::path_from_utf8(runtime_id))) {
        if (!shows_runtime_folder_bad(active.error()) || (in_use && in_use())) {
            return std::unexpected(std::move(active.error()));
        }
        const std::string aside = fresh_staging_name(runtime_id);
        auto from = platform::Directory::open(paths->runtimes);
        auto to = platform::Directory::open(paths->staging);
        if (from && to && move(*from, runtime_id, *to, aside)) {
            (void)distribution::remove_tree_under_root(
                paths->root, paths->staging / platform::path_from_utf8(aside));
        }
    }

    auto guard =
        prepare_runtime_install(*paths, layout, files, runtime_archive_path, runtime_id, profile);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto staged = read_staged_release(std::move(*guard), profile);
    if (!staged) return std::unexpected(std::move(staged.error()));
    auto verified = verify_staged_runtime(std::move(*staged), expected, limits);
    if (!verified) return std::unexpected(std::move(verified.error()));
    auto committed = commit_runtime(std::move(*verified), profile, move);
    if (!committed) return std::unexpected(std::move(committed.error()));
    return {};
}

}  // namespace tamsel::java_runtime
