// A runtime of this system's shape, proven by the system's own signature check. Its main files are
// program files nobody signed: under Wine an accepted signature cannot be shown (its WinVerifyTrust
// accepts a self-signed file, and its certificates have no SHA-256 property), so these cases show
// the refusals and the order, and the acceptance of a signed runtime is left to a real Windows.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game_folder/managed_layout.hpp"
#include "java_runtime/expected_release.hpp"
#include "java_runtime/runtime_place.hpp"
#include "java_runtime/runtime_store.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "platform/publisher_signature.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using Kind = JavaRuntimeError::Kind;
using tamsel::testing::TempDir;

const std::string thumbprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

fs::path own_program() {
    std::wstring path(32'768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The headers of a PE image for x86-64 and nothing else: no system would start it.
std::string pe_headers_only() {
    std::string image(128, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[60] = 64;
    image.replace(64, 6, std::string("PE\0\0\x64\x86", 6));
    return image;
}

ExpectedJavaRuntime signed_by(std::string publisher_thumbprint) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    expected.fullVersion = "Temurin-21.0.11+10";
    expected.publisherThumbprint = std::move(publisher_thumbprint);
    return expected;
}

// The system's check, with the files it was asked about recorded; `stood_in` is accepted without
// asking the system (see above).
struct RecordedSystem {
    std::vector<fs::path> asked;
    fs::path stood_in;

    PublisherSignatureCheck check() {
        return [this](const fs::path& file,
                      std::string_view text) -> std::expected<void, platform::SignatureRefusal> {
            asked.push_back(file);
            if (file == stood_in) return {};
            return platform::verify_publisher_signature(file, text);
        };
    }
};

class WindowsRuntime : public ::testing::Test {
protected:
    // The runtime folder at `folder` with every main file a copy of `program` (the suite's own
    // program unless said otherwise).
    static void make_runtime(const fs::path& folder, const std::string* program = nullptr) {
        fs::create_directories(folder / "bin" / "server");
        fs::create_directory(folder / "legal");
        for (const auto main_file : windows_x64_profile.main_files) {
            if (program) {
                std::ofstream(folder / main_file, std::ios::binary) << *program;
            } else {
                fs::copy_file(own_program(), folder / main_file);
            }
        }
        std::ofstream(folder / "release", std::ios::binary) << testing::expected_release;
    }

    RuntimePlace place() const { return testing::place_of(folder_); }

    fs::path main_file(std::size_t index) const {
        return folder_ / windows_x64_profile.main_files[index];
    }

    WindowsRuntime() { make_runtime(folder_); }

    TempDir dir_;
    fs::path folder_ = dir_ / "runtime";
};

TEST_F(WindowsRuntime, ThisBuildReadsWindowsRuntimes) {
    const auto& built_in = built_in_expected_java_runtime();
    ASSERT_EQ(built_in.profile, &windows_x64_profile);
    EXPECT_TRUE(check_runtime_layout(place(), *built_in.profile));
    const auto release = parse_release_file(place(), *built_in.profile);
    ASSERT_TRUE(release) << release.error().to_string();
    EXPECT_EQ(release->implementorVersion, "Temurin-21.0.11+10");
}

TEST_F(WindowsRuntime, AnUnsignedMainFileIsRefusedAndEndsTheCheck) {
    EXPECT_EQ(verify_publisher_trust(place(), signed_by(thumbprint)).error().kind(),
              Kind::PublisherSignature);

    RecordedSystem system;
    const auto trusted = verify_publisher_trust(place(), signed_by(thumbprint), system.check());
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind(), Kind::PublisherSignature);
    EXPECT_EQ(system.asked, std::vector<fs::path>{main_file(0)});
}

TEST_F(WindowsRuntime, TheFirstRefusedFileIsReportedAndTheLaterOnesAreNotAsked) {
    RecordedSystem system;
    system.stood_in = main_file(0);
    const auto trusted = verify_publisher_trust(place(), signed_by(thumbprint), system.check());
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind(), Kind::PublisherSignature);
    EXPECT_EQ(system.asked, (std::vector<fs::path>{main_file(0), main_file(1)}));

    // A main file that is not there is not proven either, and the system is not asked about it.
    fs::remove(main_file(1));
    system.asked.clear();
    EXPECT_EQ(verify_publisher_trust(place(), signed_by(thumbprint), system.check()).error().kind(),
              Kind::PublisherSignature);
    EXPECT_EQ(system.asked, (std::vector<fs::path>{main_file(0)}));
}

TEST_F(WindowsRuntime, WithoutAThumbprintNothingCanBeProven) {
    RecordedSystem system;
    EXPECT_EQ(verify_publisher_trust(place(), signed_by(""), system.check()).error().kind(),
              Kind::UnsupportedPlatform);
    EXPECT_EQ(verify_publisher_trust(place(), signed_by(thumbprint.substr(2)), system.check())
                  .error()
                  .kind(),
              Kind::PublisherSignature);
    EXPECT_TRUE(system.asked.empty());
}

// The active runtime is refused before anything of it runs. (Its programs hold headers only, so
// that nothing could start even if a check let them through.)
TEST_F(WindowsRuntime, TheActiveRuntimeIsProvenBeforeItRuns) {
    const auto game = game_folder::prepare_game_folder(dir_ / "game");
    ASSERT_TRUE(game) << game.error().to_string();
    auto paths = java_runtime_paths(game->folder, game->layout.root);
    ASSERT_TRUE(paths) << paths.error().to_string();
    const std::string id(windows_x64_profile.runtime_id);
    const std::string headers = pe_headers_only();
    make_runtime(paths->runtimes / id, &headers);
    std::ofstream(paths->root / "active.json", std::ios::binary)
        << "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"" + id +
               "\",\"version\":\"21.0.11\",\"architecture\":\"x86_64\"}";

    EXPECT_EQ(load_active_runtime(game->folder, *paths, signed_by(thumbprint)).error().kind(),
              Kind::PublisherSignature);
    EXPECT_EQ(load_active_runtime(game->folder, *paths, signed_by("")).error().kind(),
              Kind::UnsupportedPlatform);
    auto other_build = signed_by(thumbprint);
    other_build.fullVersion = "Temurin-21.0.11+9";
    EXPECT_EQ(load_active_runtime(game->folder, *paths, other_build).error().kind(),
              Kind::UnexpectedRuntime);
}

}  // namespace
}  // namespace tamsel::java_runtime
