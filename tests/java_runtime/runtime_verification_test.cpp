#include "java_runtime/runtime_verification.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runtime_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using distribution::InstallError;
using Kind = JavaRuntimeError::Kind;
using tamsel::testing::TempDir;
using testing::expected_release;
using testing::make_runtime;
using testing::pinned_to;

bool is_install(const JavaRuntimeError& error, InstallError::Kind kind) {
    return error.kind() == Kind::Install && error.install_error()->kind() == kind;
}

TEST(ReleaseText, ReadsTheFourKeysOfKeyQuotedValueLines) {
    struct Row {
        const char* what;
        std::string text;
        std::optional<Kind> refused;
    };
    const std::string rest =
        "IMPLEMENTOR=\"Eclipse Adoptium\"\nIMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\n";
    const Row rows[] = {
        {"the expected file", std::string(expected_release), std::nullopt},
        {"version 21 alone", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"\n", std::nullopt},
        {"amd64", rest + "JAVA_VERSION=\"21.0.11\"\nOS_ARCH=\"amd64\"\n", std::nullopt},
        {"other keys and an empty value",
         rest + "JAVA_VERSION=\"21.0.11\"\nOS_ARCH=\"x86_64\"\nMODULES=\"\"\nSOURCE=\"x=y\"\n",
         std::nullopt},
        {"CR LF lines",
         "JAVA_VERSION=\"21\"\r\nOS_ARCH=\"x86_64\"\r\nIMPLEMENTOR=\"Eclipse Adoptium\"\r\n"
         "IMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\r\n",
         std::nullopt},
        {"no final line feed", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"", std::nullopt},
        {"version 2", rest + "JAVA_VERSION=\"2\"\nOS_ARCH=\"x86_64\"\n", Kind::UnexpectedRuntime},
        {"version 210", rest + "JAVA_VERSION=\"210\"\nOS_ARCH=\"x86_64\"\n",
         Kind::UnexpectedRuntime},
        {"version 17", rest + "JAVA_VERSION=\"17.0.15\"\nOS_ARCH=\"x86_64\"\n",
         Kind::UnexpectedRuntime},
        {"another machine", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"aarch64\"\n",
         Kind::UnexpectedRuntime},
        {"another implementor",
         "IMPLEMENTOR=\"Debian\"\nIMPLEMENTOR_VERSION=\"x\"\nJAVA_VERSION=\"21\"\nOS_ARCH=\"x86_"
         "64\"\n",
         Kind::UnexpectedRuntime},
        {"unquoted value", rest + "JAVA_VERSION=21\nOS_ARCH=\"x86_64\"\n", Kind::InvalidMetadata},
        {"lower-case key", rest + "java_version=\"21\"\nOS_ARCH=\"x86_64\"\n",
         Kind::InvalidMetadata},
        {"digit in a key", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"\nJAVA2=\"x\"\n",
         Kind::InvalidMetadata},
        {"blank before =", rest + "JAVA_VERSION =\"21\"\nOS_ARCH=\"x86_64\"\n",
         Kind::InvalidMetadata},
        {"empty line in the middle", rest + "\nJAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"\n",
         Kind::InvalidMetadata},
        {"two final line feeds", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"\n\n",
         Kind::InvalidMetadata},
        {"quote inside a value", rest + "JAVA_VERSION=\"2\"1\"\nOS_ARCH=\"x86_64\"\n",
         Kind::InvalidMetadata},
        {"lone quote", rest + "JAVA_VERSION=\"\nOS_ARCH=\"x86_64\"\n", Kind::InvalidMetadata},
        {"CR at the very end", rest + "JAVA_VERSION=\"21\"\nOS_ARCH=\"x86_64\"\r",
         Kind::InvalidMetadata},
        {"a key twice with equal values",
         rest + "IMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\nJAVA_VERSION=\"21\"\nOS_ARCH=\"x86_"
                "64\"\n",
         Kind::InvalidMetadata},
        {"a key missing", rest + "JAVA_VERSION=\"21\"\n", Kind::InvalidMetadata},
        {"empty text", "", Kind::InvalidMetadata},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parsed = parse_release_text(row.text);
        if (row.refused) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind(), *row.refused);
        } else {
            ASSERT_TRUE(parsed) << parsed.error().to_string();
            EXPECT_EQ(parsed->architecture, "x86_64");
            EXPECT_EQ(parsed->implementorVersion, "Temurin-21.0.11+10");
        }
    }
    EXPECT_EQ(parse_release_text(expected_release)->javaVersion, "21.0.11");
}

std::array<std::uint8_t, 64> elf_header(std::uint8_t elf_class, std::uint8_t data,
                                        std::uint16_t machine) {
    std::array<std::uint8_t, 64> header{0x7F, 'E', 'L', 'F', elf_class, data, 1};
    header[18] = static_cast<std::uint8_t>(machine & 0xFF);
    header[19] = static_cast<std::uint8_t>(machine >> 8);
    return header;
}

std::array<std::uint8_t, 64> dos_header(std::uint32_t pe_offset) {
    std::array<std::uint8_t, 64> header{'M', 'Z'};
    for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<std::uint8_t>(pe_offset >> (8 * i));
    return header;
}

TEST(ExecutableHeaders, ElfMustBe64BitLittleEndianX86_64) {
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 62)), HeaderVerdict::Accepted);
    EXPECT_EQ(check_elf_header(elf_header(1, 1, 62)), HeaderVerdict::Rejected);   // 32-bit
    EXPECT_EQ(check_elf_header(elf_header(2, 2, 62)), HeaderVerdict::Rejected);   // big-endian
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 183)), HeaderVerdict::Rejected);  // AArch64
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 3)), HeaderVerdict::Rejected);    // i386
    auto not_elf = elf_header(2, 1, 62);
    not_elf[1] = 'e';
    EXPECT_EQ(check_elf_header(not_elf), HeaderVerdict::Rejected);
}

TEST(ExecutableHeaders, PeOffsetAndSignature) {
    EXPECT_EQ(pe_header_offset(dos_header(63)), std::nullopt);
    EXPECT_EQ(pe_header_offset(dos_header(64)), 64u);
    EXPECT_EQ(pe_header_offset(dos_header(16'777'216)), 16'777'216u);
    EXPECT_EQ(pe_header_offset(dos_header(16'777'217)), std::nullopt);
    auto zm = dos_header(128);
    zm[0] = 'Z';
    EXPECT_EQ(pe_header_offset(zm), std::nullopt);

    const std::array<std::uint8_t, 6> amd64{'P', 'E', 0, 0, 0x64, 0x86};
    const std::array<std::uint8_t, 6> i386{'P', 'E', 0, 0, 0x4C, 0x01};
    const std::array<std::uint8_t, 6> no_zeros{'P', 'E', 'x', 0, 0x64, 0x86};
    EXPECT_EQ(check_pe_signature(amd64), HeaderVerdict::Accepted);
    EXPECT_EQ(check_pe_signature(i386), HeaderVerdict::Rejected);
    EXPECT_EQ(check_pe_signature(no_zeros), HeaderVerdict::Rejected);
}

std::string bytes_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(ExecutableHeaders, FilesTooShortForTheCheckAreFilesystemFailures) {
    TempDir dir;
    const auto pe = bytes_of(dos_header(64)) + "PE" + std::string(2, '\0') + "\x64\x86";
    dir.write("pe", pe);
    dir.write("pe-past-end", bytes_of(dos_header(200)) + "PE");
    dir.write("short", bytes_of(elf_header(2, 1, 62)).substr(0, 63));
    dir.write("script", "#!/bin/sh\n" + std::string(100, '#'));
    fs::create_symlink(testing::stand_in_java, dir / "link");
    fs::create_directory(dir / "folder");

    EXPECT_TRUE(check_main_file_header(testing::stand_in_java, ExecutableFormat::ElfX86_64));
    EXPECT_TRUE(check_main_file_header(testing::stand_in_jvm, ExecutableFormat::ElfX86_64));
    EXPECT_TRUE(check_main_file_header(dir / "pe", ExecutableFormat::PeX86_64));
    const auto kind = [&](std::string_view name, ExecutableFormat format) {
        return check_main_file_header(dir / name, format).error().kind();
    };
    EXPECT_EQ(kind("pe", ExecutableFormat::ElfX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("script", ExecutableFormat::ElfX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("script", ExecutableFormat::PeX86_64), Kind::UnexpectedRuntime);
    EXPECT_EQ(kind("pe-past-end", ExecutableFormat::PeX86_64), Kind::Filesystem);
    EXPECT_EQ(kind("short", ExecutableFormat::ElfX86_64), Kind::Filesystem);
    EXPECT_EQ(kind("folder", ExecutableFormat::ElfX86_64), Kind::Filesystem);
    EXPECT_TRUE(
        is_install(check_main_file_header(dir / "link", ExecutableFormat::ElfX86_64).error(),
                   InstallError::Kind::ReparsePoint));
    EXPECT_TRUE(
        is_install(check_main_file_header(dir / "absent", ExecutableFormat::ElfX86_64).error(),
                   InstallError::Kind::Io));
}

class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFolder() { make_runtime(folder_); }

    void write(std::string_view relative, std::string_view content) const {
        fs::remove_all(folder_ / relative);
        std::ofstream(folder_ / relative, std::ios::binary) << content;
    }
    std::expected<RuntimeReleaseInfo, JavaRuntimeError> release() const {
        return parse_release_file(folder_, linux_x64_profile);
    }
    std::expected<void, JavaRuntimeError> layout() const {
        return check_runtime_layout(folder_, linux_x64_profile);
    }

    TempDir dir_;
    fs::path folder_ = dir_ / "runtime";
};

TEST_F(RuntimeFolder, ReleaseFileIsReadWithinItsSizeAndThenTheMainFileHeaders) {
    ASSERT_TRUE(release());
    EXPECT_EQ(release()->javaVersion, "21.0.11");

    // Padded with an ignored key to exactly the limit, then one byte past it.
    const std::string padding_key = "PADDING=\"\"\n";
    std::string full(expected_release);
    full += "PADDING=\"" + std::string(65'536 - full.size() - padding_key.size(), 'p') + "\"\n";
    ASSERT_EQ(full.size(), 65'536u);
    write("release", full);
    EXPECT_TRUE(release());
    write("release", full + "\n");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);

    write("release", "");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);
    write("release", std::string(expected_release) + "NAME=\"\xff\"\n");
    EXPECT_EQ(release().error().kind(), Kind::Filesystem);
    fs::remove(folder_ / "release");
    fs::create_directory(folder_ / "release");
    EXPECT_EQ(release().error().kind(), Kind::InvalidMetadata);
    fs::remove(folder_ / "release");
    EXPECT_TRUE(is_install(release().error(), InstallError::Kind::Io));
    dir_.write("elsewhere/release", expected_release);
    fs::create_symlink(dir_ / "elsewhere/release", folder_ / "release");
    EXPECT_TRUE(is_install(release().error(), InstallError::Kind::ReparsePoint));

    write("release", expected_release);
    write("lib/server/libjvm.so", std::string(100, 'x'));
    EXPECT_EQ(release().error().kind(), Kind::UnexpectedRuntime);
}

TEST_F(RuntimeFolder, LayoutNeedsTheMainFilesTheReleaseAndALegalFolder) {
    EXPECT_TRUE(layout());

    fs::remove_all(folder_ / "legal");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    write("legal", "not a folder");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    fs::remove(folder_ / "legal");
    fs::create_directory(dir_ / "legal-elsewhere");
    fs::create_directory_symlink(dir_ / "legal-elsewhere", folder_ / "legal");
    EXPECT_TRUE(is_install(layout().error(), InstallError::Kind::ReparsePoint));
    fs::remove(folder_ / "legal");
    fs::create_directory(folder_ / "legal");

    fs::rename(folder_ / "bin/java", dir_ / "java");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
    fs::create_symlink(dir_ / "java", folder_ / "bin/java");
    EXPECT_TRUE(is_install(layout().error(), InstallError::Kind::ReparsePoint));
    fs::remove(folder_ / "bin/java");
    fs::create_directory(folder_ / "bin/java");
    EXPECT_EQ(layout().error().kind(), Kind::InvalidMetadata);
}

TEST_F(RuntimeFolder, EveryMainFileMustEqualItsPin) {
    const auto expected = pinned_to(folder_);
    EXPECT_TRUE(verify_publisher_trust(folder_, expected));

    auto unpinned = expected;
    unpinned.pins.pop_back();
    EXPECT_EQ(verify_publisher_trust(folder_, unpinned).error().kind(), Kind::PublisherSignature);
    auto none = expected;
    none.pins.clear();
    EXPECT_EQ(verify_publisher_trust(folder_, none).error().kind(), Kind::UnsupportedPlatform);

    // One byte changed in place, then one byte added.
    auto jvm = tamsel::testing::read_file(folder_ / "lib/server/libjvm.so");
    jvm[jvm.size() / 2] ^= 1;
    write("lib/server/libjvm.so", jvm);
    EXPECT_EQ(verify_publisher_trust(folder_, expected).error().kind(), Kind::PublisherSignature);
    jvm[jvm.size() / 2] ^= 1;
    write("lib/server/libjvm.so", jvm + "x");
    EXPECT_EQ(verify_publisher_trust(folder_, expected).error().kind(), Kind::PublisherSignature);
    fs::remove(folder_ / "lib/server/libjvm.so");
    EXPECT_EQ(verify_publisher_trust(folder_, expected).error().kind(), Kind::PublisherSignature);
}

TEST_F(RuntimeFolder, TheBuildPinsTheStandInRuntime) {
    const auto& built_in = built_in_expected_java_runtime();
    EXPECT_EQ(built_in.version, "21.0.11");
    EXPECT_EQ(built_in.fullVersion, "Temurin-21.0.11+10");
    EXPECT_EQ(built_in.profile, &linux_x64_profile);
    EXPECT_EQ(built_in.pins, pinned_to(folder_).pins);
    EXPECT_TRUE(verify_publisher_trust(folder_, built_in));
}

TEST(PinTable, ReadsPathSizeAndDigestItems) {
    const std::string digest(64, 'a');
    const auto pins =
        parse_pin_table("bin/java=12:" + digest + ";lib/server/libjvm.so=3:" + digest);
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->size(), 2u);
    EXPECT_EQ((*pins)[1], (PinnedFile{"lib/server/libjvm.so", 3, digest}));
    EXPECT_TRUE(parse_pin_table("")->empty());

    for (const std::string& bad :
         {std::string("bin/java=12"), "bin/java:" + digest, "bin/java=012:" + digest,
          "bin/java=-1:" + digest, "bin/java=1:" + std::string(64, 'A'),
          "bin/java=1:" + std::string(63, 'a'), "../java=1:" + digest, "/bin/java=1:" + digest,
          "bin/java=1:" + digest + ";", "bin/java=1:" + digest + ";bin/java=2:" + digest}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_pin_table(bad));
    }
}

}  // namespace
}  // namespace tamsel::java_runtime
