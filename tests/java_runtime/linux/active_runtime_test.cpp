// The store of a game directory and its active runtime, made of the stand-in runtime.
#include "java_runtime/runtime_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "game_folder/managed_layout.hpp"
#include "runtime_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using Kind = JavaRuntimeError::Kind;
using tamsel::testing::TempDir;

const std::string runtime_id = "temurin-21.0.11-10-linux-x64";

std::string record(std::string_view id, std::string_view version = "21.0.11",
                   std::string_view architecture = "x86_64") {
    return "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"" + std::string(id) +
           "\",\"version\":\"" + std::string(version) + "\",\"architecture\":\"" +
           std::string(architecture) + "\"}";
}

bool is_folder(const JavaRuntimeError& error, FolderError::Kind kind) {
    return error.kind() == Kind::Folder && error.folder_error()->kind == kind;
}

// The game directory as a command prepares it: resolved, and its root held.
game_folder::PreparedGameFolder prepared(const fs::path& game_directory) {
    return game_folder::prepare_game_folder(game_directory).value();
}

TEST(RuntimePaths, CreateTheStoreBelowTheResolvedGameDirectory) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "via-link");
    const auto game = prepared(dir / "via-link" / "game");
    const auto paths = java_runtime_paths(game.folder, game.layout.root);
    ASSERT_TRUE(paths) << paths.error().to_string();
    const auto canonical = fs::canonical(dir / "real" / "game");
    EXPECT_EQ(paths->base, canonical);
    EXPECT_EQ(paths->root, canonical / ".tamsel" / "java");
    EXPECT_EQ(paths->runtimes, paths->root / "runtimes");
    EXPECT_EQ(paths->staging, paths->root / "staging");
    EXPECT_TRUE(fs::is_directory(paths->runtimes));
    EXPECT_TRUE(fs::is_directory(paths->staging));
    // Existing folders are fine.
    EXPECT_TRUE(java_runtime_paths(game.folder, game.layout.root));
}

// The game directory itself (a link, a file in its place) is the command's to open: its
// preparation refuses those (game_folder's suite). Here, the path given and the way below it.
TEST(RuntimePaths, RefuseUnsafeGameDirectories) {
    TempDir dir;
    const auto game = prepared(dir / "game");
    EXPECT_EQ(java_runtime_paths(game.folder, "relative/game").error().kind(), Kind::UnsafePath);
    EXPECT_EQ(java_runtime_paths(game.folder, dir / "a" / ".." / "game").error().kind(),
              Kind::UnsafePath);
    EXPECT_FALSE(fs::exists(dir / "a"));

    fs::create_directory(dir / "real");
    fs::remove_all(dir / "game" / ".tamsel");
    fs::create_directory_symlink(dir / "real", dir / "game" / ".tamsel");
    EXPECT_TRUE(is_folder(java_runtime_paths(game.folder, game.layout.root).error(),
                          FolderError::Kind::UnsafePath));
    EXPECT_FALSE(fs::exists(dir / "real" / "java"));
}

class ActiveRuntime : public ::testing::Test {
protected:
    ActiveRuntime() {
        testing::make_runtime(folder_);
        expected_ = testing::pinned_to(folder_);
    }

    void activate(std::string_view text) const {
        std::ofstream(paths_.root / "active.json", std::ios::binary) << text;
    }
    std::expected<platform::HeldProgram, JavaRuntimeError> load() const {
        return load_active_runtime(game_.folder, paths_, expected_,
                                   SelfCheckLimits{.deadline = std::chrono::seconds(120)});
    }

    TempDir dir_;
    game_folder::PreparedGameFolder game_ = prepared(dir_ / "game");
    JavaRuntimePaths paths_ = java_runtime_paths(game_.folder, game_.layout.root).value();
    fs::path folder_ = paths_.runtimes / runtime_id;
    ExpectedJavaRuntime expected_;
};

TEST_F(ActiveRuntime, IsProvenAgainAndGivesItsLaunchProgram) {
    activate(record(runtime_id));
    const auto program = load();
    ASSERT_TRUE(program) << program.error().to_string();
    EXPECT_EQ(program->path,
              fs::canonical(dir_ / "game") / ".tamsel/java/runtimes" / runtime_id / "bin/java");
    // Held open: the very file the proof read.
    ASSERT_TRUE(program->file.is_open());
    const auto held = program->file.attributes();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->same_node(platform::own_attributes(program->path).value()));

    // The build's own pins accept the stand-in the build made.
    EXPECT_TRUE(load_active_runtime(game_.folder, paths_, built_in_expected_java_runtime(),
                                    SelfCheckLimits{.deadline = std::chrono::seconds(120)}));
}

TEST_F(ActiveRuntime, EachProofCanStopIt) {
    EXPECT_EQ(load().error().kind(), Kind::Filesystem);  // no record yet

    activate(record("temurin-21.0.11-10-other"));
    EXPECT_TRUE(is_folder(load().error(), FolderError::Kind::Io));

    activate(record(runtime_id, "21.0.10"));
    EXPECT_EQ(load().error().kind(), Kind::InvalidMetadata);

    activate(record(runtime_id));
    auto other_build = expected_;
    other_build.fullVersion = "Temurin-21.0.11+9";
    EXPECT_EQ(load_active_runtime(game_.folder, paths_, other_build).error().kind(),
              Kind::UnexpectedRuntime);

    auto no_pins = expected_;
    no_pins.pins.clear();
    EXPECT_EQ(load_active_runtime(game_.folder, paths_, no_pins).error().kind(),
              Kind::UnsupportedPlatform);

    std::ofstream(folder_ / "bin/stand-in-mode") << "exit-1";
    EXPECT_EQ(load().error().kind(), Kind::SelfCheckFailed);

    std::ofstream(folder_ / "bin/java", std::ios::app) << "tampered";
    EXPECT_EQ(load().error().kind(), Kind::PublisherSignature);
}

// The record names the expected version, yet the folder's release file must too, and the build:
// the stand-in's banner still names both, so nothing but that comparison refuses these.
TEST_F(ActiveRuntime, TheReleaseFileMustNameTheExactVersionAndBuild) {
    activate(record(runtime_id));
    const struct {
        const char* java_version;
        const char* implementor_version;
    } rows[] = {
        {"21.0.10", "Temurin-21.0.11+10"}, {"21.0.11.1", "Temurin-21.0.11+10"},
        {"21", "Temurin-21.0.11+10"},      {"21.0.11", "Temurin-21.0.11+11"},
        {"21.0.11", "Temurin-21.0.11+1"},  {"21.0.11", "Temurin-21.0.11+10.1"},
    };
    for (const auto& row : rows) {
        const auto release = testing::release_naming(row.java_version, row.implementor_version);
        SCOPED_TRACE(release);
        std::ofstream(folder_ / "release", std::ios::binary | std::ios::trunc) << release;
        const auto loaded = load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), Kind::UnexpectedRuntime) << loaded.error().to_string();
    }
    std::ofstream(folder_ / "release", std::ios::binary | std::ios::trunc)
        << testing::expected_release;
    EXPECT_TRUE(load());
}

// A link in place of the runtime folder, or of a file in it, could make the proven name stand for
// anything: each is refused, even when it leads to a runtime that would pass every proof.
TEST_F(ActiveRuntime, ALinkForTheFolderOrOneOfItsFilesIsRefused) {
    activate(record(runtime_id));
    TempDir elsewhere;
    const auto real = elsewhere / "runtime";
    testing::make_runtime(real);
    for (const char* linked : {"", "release", "bin/java", "lib/server/libjvm.so"}) {
        SCOPED_TRACE(*linked ? linked : "the runtime folder");
        fs::remove_all(folder_);
        if (*linked) {
            testing::make_runtime(folder_);
            fs::remove(folder_ / linked);
            fs::create_symlink(real / linked, folder_ / linked);
        } else {
            fs::create_directory_symlink(real, folder_);
        }
        const auto loaded = load();
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(is_folder(loaded.error(), FolderError::Kind::UnsafePath))
            << loaded.error().to_string();
    }
    // The same files in place of the links pass.
    fs::remove_all(folder_);
    fs::copy(real, folder_, fs::copy_options::recursive);
    EXPECT_TRUE(load());
}

}  // namespace
}  // namespace tamsel::java_runtime
