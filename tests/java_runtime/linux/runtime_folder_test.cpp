// The checks of a runtime folder made of the stand-in runtime: its release file and main-file
// headers, its layout, and its pinned main files.
#include "java_runtime/runtime_verification.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "java_runtime/executable_headers.hpp"
#include "java_runtime/runtime_place.hpp"
#include "platform/fs.hpp"
#include "runtime_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using Kind = JavaRuntimeError::Kind;
using tamsel::testing::TempDir;
using testing::expected_release;
using testing::make_runtime;
using testing::pinned_to;
using namespace executable_headers;

// The kind is compared first, so folder_error() is dereferenced only for a folder error.
bool is_folder(const JavaRuntimeError& error, FolderError::Kind kind) {
    return error.kind() == Kind::Folder && error.folder_error()->kind == kind;
}

// The explicit size keeps the zero bytes that binary headers contain.
std::string bytes_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(ExecutableHeaders, FilesTooShortForTheCheckAreFilesystemFailures) {
    TempDir dir;
    // The DOS header points at offset 64, where the signature "PE" and two zero bytes stand, then
    // the x86-64 machine number 0x8664 in little-endian order. The zeros are added as a counted
    // string because a literal would end at the first of them.
    const auto pe = bytes_of(dos_header(64)) + "PE" + std::string(2, '\0') + "\x64\x86";
    dir.write("pe", pe);
    // Offset 200 lies past the end of this short file, so there is no PE header to read.
    dir.write("pe-past-end", bytes_of(dos_header(200)) + "PE");
    // The values 2, 1 and 62 are ELF's for 64-bit, little-endian and x86-64; the cut leaves 63 of
    // the header's 64 bytes, so only the length is wrong.
    dir.write("short", bytes_of(elf_header(2, 1, 62)).substr(0, 63));
    // At 110 bytes the script is longer than an ELF header, so it is refused for its content and
    // not for its length.
    dir.write("script", "#!/bin/sh\n" + std::string(100, '#'));
    fs::create_symlink(testing::stand_in_java, dir / "link");
    fs::create_directory(dir / "folder");

    // Each file is checked in the folder holding it.
    const auto check = [](const fs::path& file, ExecutableFormat format) {
        const auto folder = platform::Directory::open(file.parent_path()).value();
        return check_main_file_header(folder, file.filename().string(), format);
    };
    EXPECT_TRUE(check(testing::stand_in_java, ExecutableFormat::ElfX86_64));
    EXPECT_TRUE(check(testing::stand_in_jvm, ExecutableFormat::ElfX86_64));
    EXPECT_TRUE(check(dir / "pe", ExecutableFormat::PeX86_64));
    // Use this only for files that must be refused: a successful check holds no error to read.
    const auto kind = [&](std::string_view name, ExecutableFormat format) {
        return check(dir / name, format).error().kind();
    };
    // A file that can be read but has the wrong format is an unexpected runtime; one whose header
    // bytes cannot be read in full is a filesystem failure.
    EXPECT_EQ(kind("pe", ExecutableFormat::ElfX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("script", ExecutableFormat::ElfX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("script", ExecutableFormat::PeX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("pe-past-end", ExecutableFormat::PeX86_64), Kind::Filesystem);
    EXPECT_EQ(kind("short", ExecutableFormat::ElfX86_64), Kind::Filesystem);
    EXPECT_EQ(kind("folder", ExecutableFormat::ElfX86_64), Kind::Filesystem);
    // The link's target passed the same check above, so the link itself is what is refused.
    EXPECT_TRUE(is_folder(check(dir / "link", ExecutableFormat::ElfX86_64).error(),
                          FolderError::Kind::UnsafePath));
    EXPECT_TRUE(is_folder(check(dir / "absent", ExecutableFormat::ElfX86_64).error(),
                          FolderError::Kind::Io));
}

// Gives each test its own complete runtime, which the test then damages one part at a time. The
// helpers look at the disk anew on every call, so a change shows in the next check.
class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFolder() { make_runtime(folder_); }

    // Whatever stands at the name is removed first: a stream would write through a link into its
    // target and could not open a folder. Parent folders must already exist.
    void write(std::string_view relative, std::string_view content) const {
        fs::remove_all(folder_ / relative);
        std::ofstream(folder_ / relative, std::ios::binary) << content;
    }
    RuntimePlace place() const { return testing::place_of(folder_); }
    std::expected<RuntimeReleaseInfo, JavaRuntimeError> release() const {
        return parse_release_file(place(), linux_x64_profile);
    }
    std::expected<void, JavaRuntimeError> layout() const {
        return check_runtime_layout(place(), linux_x64_profile);
    }

    // Must stay declared before folder_, whose initializer uses it.
    TempDir dir_;
    fs::path folder_ = dir_ / "runtime";
};

TEST_F(RuntimeFolder, ReleaseFileIsReadWithinItsSizeAndThenTheMainFileHeaders) {
    ASSERT_TRUE(release());
    EXPECT_EQ(release()->javaVersion, "21.0.11");

    // Padded with an ignored key to exactly the limit, then one byte past it.
    const std::string padding_key = "PADDING=\"\"\n";
    std::string full(expected_release);
    // The 11 bytes of padding_key are the key, quotes and line end around the padding. A release
    // file of 100 bytes would get 65,536 - 100 - 11 = 65,425 letters.
    full += "PADDING=\"" + std::string(65'536 - full.size() - padding_key.size(), 'p') + "\"\n";
    ASSERT_EQ(full.size(), 65'536u);
    write("release", full);
    EXPECT_TRUE(release());
    write("release", full + "\n");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);

    write("release", "");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);
    // The byte 0xff occurs in no UTF-8 text; such a file is reported as a filesystem failure, not
    // as invalid metadata.
    write("release", std::string(expected_release) + "NAME=\"\xff\"\n");
    EXPECT_EQ(release().error().kind(), Kind::Filesystem);
    fs::remove(folder_ / "release");
    fs::create_directory(folder_ / "release");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);
    fs::remove(folder_ / "release");
    EXPECT_TRUE(is_folder(release().error(), FolderError::Kind::Io));
    // The target holds a valid release text, so only the link can cause the refusal.
    dir_.write("elsewhere/release", expected_release);
    fs::create_symlink(dir_ / "elsewhere/release", folder_ / "release");
    EXPECT_TRUE(is_folder(release().error(), FolderError::Kind::UnsafePath));

    // With the release file valid again, the refusal below must come from the main file's header,
    // which is long enough but not ELF.
    write("release", expected_release);
    write("lib/server/libjvm.so", std::string(100, 'x'));
    EXPECT_EQ(release().error().kind(), Kind::UnexpectedRuntime);
}

TEST_F(RuntimeFolder, LayoutNeedsTheMainFilesTheReleaseAndALegalFolder) {
    EXPECT_TRUE(layout());

    // A missing "legal" and a plain file of that name give the same answer, while a link is an
    // unsafe path even when it leads to a real folder.
    fs::remove_all(folder_ / "legal");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    write("legal", "not a folder");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    fs::remove(folder_ / "legal");
    fs::create_directory(dir_ / "legal-elsewhere");
    fs::create_directory_symlink(dir_ / "legal-elsewhere", folder_ / "legal");
    EXPECT_TRUE(is_folder(layout().error(), FolderError::Kind::UnsafePath));
    fs::remove(folder_ / "legal");
    // Restored so that the failures below come from "bin/java" alone.
    fs::create_directory(folder_ / "legal");

    // The program is moved out of the runtime and not deleted, so that the link made next leads to
    // the genuine file and is still refused.
    fs::rename(folder_ / "bin/java", dir_ / "java");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    fs::create_symlink(dir_ / "java", folder_ / "bin/java");
    EXPECT_TRUE(is_folder(layout().error(), FolderError::Kind::UnsafePath));
    fs::remove(folder_ / "bin/java");
    fs::create_directory(folder_ / "bin/java");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
}

TEST_F(RuntimeFolder, EveryMainFileMustEqualItsPin) {
    const auto expected = pinned_to(folder_);
    EXPECT_TRUE(verify_publisher_trust(place(), expected));

    // One main file without a pin fails the proof, whereas a build with no pins at all cannot
    // prove anything and counts as an unsupported platform.
    auto unpinned = expected;
    unpinned.pins.pop_back();
    EXPECT_EQ(verify_publisher_trust(place(), unpinned).error().kind(), Kind::PublisherSignature);
    auto none = expected;
    none.pins.clear();
    EXPECT_EQ(verify_publisher_trust(place(), none).error().kind(), Kind::UnsupportedPlatform);

    // One byte changed in place, then one byte added.
    auto jvm = tamsel::testing::read_file(folder_ / "lib/server/libjvm.so");
    // Flipping the lowest bit keeps the size, so only the hash can tell the difference. The same
    // operation below restores the byte, leaving the added "x" as the sole change.
    jvm[jvm.size() / 2] ^= 1;
    write("lib/server/libjvm.so", jvm);
    EXPECT_EQ(verify_publisher_trust(place(), expected).error().kind(), Kind::PublisherSignature);
    jvm[jvm.size() / 2] ^= 1;
    write("lib/server/libjvm.so", jvm + "x");
    EXPECT_EQ(verify_publisher_trust(place(), expected).error().kind(), Kind::PublisherSignature);
    fs::remove(folder_ / "lib/server/libjvm.so");
    EXPECT_EQ(verify_publisher_trust(place(), expected).error().kind(), Kind::PublisherSignature);
}

TEST_F(RuntimeFolder, TheBuildPinsTheStandInRuntime) {
    const auto& built_in = built_in_expected_java_runtime();
    EXPECT_EQ(built_in.version, "21.0.11");
    EXPECT_EQ(built_in.fullVersion, "Temurin-21.0.11+10");
    // Compares addresses: the build must refer to this very profile object, not to an equal copy.
    EXPECT_EQ(built_in.profile, &linux_x64_profile);
    EXPECT_EQ(built_in.pins, pinned_to(folder_).pins);
    EXPECT_TRUE(verify_publisher_trust(place(), built_in));
}

// Linux keeps no signatures on program files: a profile proven by signature cannot be proven here,
// though the folder holds that profile's main files.
TEST_F(RuntimeFolder, TheSystemsSignatureCheckIsUnavailable) {
    for (const auto main_file : windows_x64_profile.main_files) {
        dir_.write("runtime/" + std::string(main_file), "program");
    }
    // The pins stay those of the Linux files; only the profile and thumbprint are exchanged.
    auto expected = pinned_to(folder_);
    expected.profile = &windows_x64_profile;
    expected.publisherThumbprint = std::string(64, 'a');
    EXPECT_EQ(verify_publisher_trust(place(), expected).error().kind(), Kind::UnsupportedPlatform);
    // A thumbprint needs 64 hexadecimal digits. One digit short fails as a publisher signature
    // before the missing system check matters, while verify_staged_runtime reports the same text
    // as an unexpected runtime.
    expected.publisherThumbprint = std::string(63, 'a');
    EXPECT_EQ(verify_publisher_trust(place(), expected).error().kind(), Kind::PublisherSignature);
}

}  // namespace
}  // namespace tamsel::java_runtime
