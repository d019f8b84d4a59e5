#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime::testing {

namespace fs = std::filesystem;

void make_runtime(const fs::path& folder, std::string_view mode) {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "lib" / "server");
    fs::create_directories(folder / "legal");
    fs::copy_file(stand_in_java, folder / "bin" / "java", fs::copy_options::overwrite_existing);
    fs::permissions(folder / "bin" / "java", fs::perms(0755));
    fs::copy_file(stand_in_jvm, folder / "lib" / "server" / "libjvm.so",
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder / "release", std::ios::binary) << expected_release;
    if (!mode.empty()) std::ofstream(folder / "bin" / "stand-in-mode", std::ios::binary) << mode;
}

// Pins follow the order of the profile's main files, and comparisons of whole pin lists depend on
// that order.
ExpectedJavaRuntime pinned_to(const fs::path& folder) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    expected.fullVersion = "Temurin-21.0.11+10";
    for (const auto main_file : expected.profile->main_files) {
        const auto content = tamsel::testing::read_file(folder / main_file);
        expected.pins.push_back(
            PinnedFile{std::string(main_file), content.size(), core::sha256_hex(content).value()});
    }
    return expected;
}

// Each item is "tag size", a line end, that many bytes and a closing line end. As the size decides
// where the bytes stop, they may hold blanks and line ends themselves. For "ab 3\nx y\n", blank is
// 2, line_end is 4, the bytes are "x y", and the next item would start at 4 + 1 + 3 + 1 = 9, the
// record's end.
std::vector<std::pair<std::string, std::string>> record_items(std::string_view record) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t at = 0;
    while (at < record.size()) {
        const auto blank = record.find(' ', at);
        const auto line_end = record.find('\n', blank);
        const auto tag = record.substr(at, blank - at);
        const auto size = std::stoul(std::string(record.substr(blank + 1, line_end - blank - 1)));
        items.emplace_back(tag, record.substr(line_end + 1, size));
        at = line_end + 1 + size + 1;
    }
    return items;
}

std::string host_runtime_id() {
    return std::string(host_runtime_profile().runtime_id);
}

// Tests compare this with "active.json" byte for byte, so key order and the absence of blanks
// matter.
std::string active_record() {
    return "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"" + host_runtime_id() +
           "\",\"version\":\"21.0.11\",\"architecture\":\"x86_64\"}";
}

std::vector<tamsel::testing::ZipEntry> runtime_entries(std::string_view mode, bool with_legal,
                                                       std::string_view release) {
    using tamsel::testing::zip_file_entry;
    using tamsel::testing::zip_folder_entry;
    // The mode 0100755 marks a regular file that its owner may execute.
    std::vector<tamsel::testing::ZipEntry> entries = {
        zip_folder_entry("jdk-21.0.11+10/"),
        zip_folder_entry("jdk-21.0.11+10/bin/"),
        zip_file_entry("jdk-21.0.11+10/bin/java", tamsel::testing::read_file(stand_in_java),
                       0100755),
        zip_folder_entry("jdk-21.0.11+10/lib/"),
        zip_folder_entry("jdk-21.0.11+10/lib/server/"),
        zip_file_entry("jdk-21.0.11+10/lib/server/libjvm.so",
                       tamsel::testing::read_file(stand_in_jvm)),
        zip_file_entry("jdk-21.0.11+10/release", std::string(release)),
    };
    if (with_legal) entries.push_back(zip_folder_entry("jdk-21.0.11+10/legal/"));
    if (!mode.empty()) {
        entries.push_back(zip_file_entry("jdk-21.0.11+10/bin/stand-in-mode", std::string(mode)));
    }
    return entries;
}

// The pins keep names, sizes and hashes, not paths, so they stay usable after the temporary folder
// is gone.
ExpectedJavaRuntime stand_in_expected() {
    tamsel::testing::TempDir dir;
    make_runtime(dir / "runtime");
    return pinned_to(dir / "runtime");
}

Game::Game(const std::vector<tamsel::testing::ZipEntry>& entries, manifest::FileCategory category,
           bool in_store) {
    // A constructor cannot use ASSERT_TRUE, which returns a value-less result from its function,
    // so a failure is recorded and the members keep their defaults.
    auto prepared = game_folder::prepare_game_folder(dir_ / "game");
    EXPECT_TRUE(prepared) << prepared.error().to_string();
    if (prepared) {
        layout_ = std::move(prepared->layout);
        root_ = std::move(prepared->folder);
    }
    const std::string archive = tamsel::testing::zip_bytes(entries);
    const std::string digest = core::sha256_hex(archive).value();
    files_.push_back(manifest::ManifestFile{"java/runtime.zip", archive.size(), digest,
                                            "https://origin.example/sha256/" + digest, category,
                                            false});
    // The manifest lists the archive either way; without this write, installing meets a listed but
    // missing artifact.
    if (in_store) dir_.write("game/.tamsel/artifacts/" + digest, archive);
}

std::vector<std::string> Game::staging() const {
    return tamsel::testing::names_in(store() / "staging");
}

JavaRuntimePaths Game::paths() const {
    auto paths = java_runtime_paths(root_, game());
    // Throwing ends the test here, since ASSERT macros cannot be used in a function that returns a
    // value.
    if (!paths) throw std::runtime_error(paths.error().to_string());
    return std::move(*paths);
}

std::expected<void, JavaRuntimeError> Game::ensure(const ExpectedJavaRuntime& expected,
                                                   const SelfCheckLimits& limits,
                                                   const std::function<bool()>& in_use,
                                                   FolderMove move, const SelfCheckRun& run) const {
    return ensure_java_runtime(root_, layout_, files_, expected, limits, in_use, move, run);
}

std::expected<RuntimeStagingGuard, JavaRuntimeError> Game::prepare() const {
    return prepare_runtime_install(root_, paths(), layout_, files_, runtime_archive_path,
                                   host_runtime_id());
}

std::expected<StagedRuntime, JavaRuntimeError> Game::stage(
    const ExpectedJavaRuntime* expected) const {
    auto guard = prepare();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The release is read by the host's profile, even when a test later verifies against another
    // one.
    auto staged = read_staged_release(std::move(*guard), host_runtime_profile());
    if (!staged || expected == nullptr) return staged;
    return verify_staged_runtime(std::move(*staged), *expected);
}

}  // namespace tamsel::java_runtime::testing
