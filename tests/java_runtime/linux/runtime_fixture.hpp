// Runtime folders for the suites, made of the stand-in runtime the build pins: "bin/java" (the
// stand-in program), "lib/server/libjvm.so", a release file and "legal", each replaceable; and a
// game directory whose artifact store holds the runtime's archive, for the installation.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_folder/managed_layout.hpp"
#include "java_runtime/expected_release.hpp"
#include "java_runtime/runtime_installation.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "manifest/client_manifest.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::java_runtime::testing {

inline const std::filesystem::path stand_in_java{TAMSEL_STAND_IN_JAVA};
inline const std::filesystem::path stand_in_jvm{TAMSEL_STAND_IN_JVM};

// A complete runtime folder at `folder` (created); `mode` is written to "bin/stand-in-mode" when
// it is not empty.
void make_runtime(const std::filesystem::path& folder, std::string_view mode = {});

// The expected runtime with pins of the folder's own main files as they are now.
ExpectedJavaRuntime pinned_to(const std::filesystem::path& folder);

// The items of what the stand-in program wrote about itself, in order, as (tag, bytes).
std::vector<std::pair<std::string, std::string>> record_items(std::string_view record);

// The host profile's runtime identifier, and the record an installation of it writes.
std::string host_runtime_id();
std::string active_record();

// The stand-in runtime as its archive carries it: everything below one top folder; `mode` goes
// to "bin/stand-in-mode" when it is not empty.
std::vector<tamsel::testing::ZipEntry> runtime_entries(std::string_view mode = {},
                                                       bool with_legal = true,
                                                       std::string_view release = expected_release);

// What the build pins: the stand-in's own main files.
ExpectedJavaRuntime stand_in_expected();

// The two folder moves a commit may use: the system's rename without replacement, and the move of
// a volume that refuses it.
struct NamedFolderMove {
    const char* what;
    FolderMove move;
};
inline const NamedFolderMove folder_moves[] = {
    {"rename_no_replace", platform::rename_no_replace},
    {"move_unless_taken", platform::move_unless_taken},
};

// A game directory whose store holds a runtime archive that the manifest lists.
class Game {
public:
    explicit Game(const std::vector<tamsel::testing::ZipEntry>& entries = runtime_entries(),
                  manifest::FileCategory category = manifest::FileCategory::Java,
                  bool in_store = true);

    // The folder holding the game directory: room for folders outside it.
    const tamsel::testing::TempDir& dir() const { return dir_; }
    const game_folder::ManagedLayout& layout() const { return layout_; }
    // The game directory's root, held as the installation command holds it.
    const game_folder::GameFolder& held() const { return root_; }
    const std::vector<manifest::ManifestFile>& files() const { return files_; }
    std::filesystem::path game() const { return layout_.root; }
    std::filesystem::path store() const { return layout_.root / ".tamsel" / "java"; }
    // The names in the store's "staging".
    std::vector<std::string> staging() const;
    // The store's folders, made when missing.
    JavaRuntimePaths paths() const;

    // The installation's Java step on this game.
    std::expected<void, JavaRuntimeError> ensure(
        const ExpectedJavaRuntime& expected, const SelfCheckLimits& limits = {},
        const std::function<bool()>& in_use = {}, FolderMove move = platform::rename_no_replace,
        const SelfCheckRun& run = platform::run_captured) const;

    // The installation's steps before the commit, for the host's runtime from this game's
    // archive: the staging folder prepared, then its release read, then (unless `expected` is
    // null) the staged runtime verified against `expected`. The first failure is the answer.
    std::expected<RuntimeStagingGuard, JavaRuntimeError> prepare() const;
    std::expected<StagedRuntime, JavaRuntimeError> stage(const ExpectedJavaRuntime* expected) const;

private:
    tamsel::testing::TempDir dir_;
    game_folder::ManagedLayout layout_;
    game_folder::GameFolder root_{platform::Directory()};
    std::vector<manifest::ManifestFile> files_;
};

}  // namespace tamsel::java_runtime::testing
