/*
 * Checks the steps that decide whether a runtime folder is the expected one, without starting it.
 * The first tests feed hand-made texts and headers to the parsers of the release file, the ELF and
 * PE headers and the pin table, mostly one deviation at a time. The signature tests then run
 * verify_publisher_trust on a temporary folder of plain files, with a scripted check in place of
 * the system's that logs what it is asked; the log shows the order of the questions and where they
 * stop. The last tests compare built-in values and defaults.
 */
#include "java_runtime/runtime_verification.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "java_runtime/executable_headers.hpp"
#include "java_runtime/expected_release.hpp"
#include "java_runtime/runtime_place.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using Kind = JavaRuntimeError::Kind;
using testing::expected_release;
using namespace executable_headers;

TEST(ReleaseText, ReadsTheFourKeysOfKeyQuotedValueLines) {
    struct Row {
        const char* what;
        std::string text;
        std::optional<Kind> refused;
    };
    // Two of the four required keys with good values; a row adds JAVA_VERSION and OS_ARCH, so what
    // it does to those lines or puts between them decides the outcome.
    const std::string rest =
        "IMPLEMENTOR=\"Eclipse Adoptium\"\nIMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\n";
    // The two refusals differ: InvalidMetadata is for text that breaks the form, including a
    // required key that is missing or repeated, while UnexpectedRuntime is for well-formed text
    // that describes another runtime. The versions 2 and 210 surround 21 to show that neither a
    // shorter number nor a mere prefix match will do. A CR is accepted only as part of CR LF.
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
            // Holds for the amd64 row too: the parser turns that spelling into x86_64, so later
            // code has one name to compare.
            EXPECT_EQ(parsed->architecture, "x86_64");
            EXPECT_EQ(parsed->implementorVersion, "Temurin-21.0.11+10");
        }
    }
    // The version is kept in full, although the rows above show that 21 alone is accepted too.
    EXPECT_EQ(parse_release_text(expected_release)->javaVersion, "21.0.11");
}

TEST(ExecutableHeaders, ElfMustBe64BitLittleEndianX86_64) {
    // The arguments are the class (2 is 64-bit), the byte order (1 is little-endian) and the
    // machine (62 is x86-64). The calls below change one of them at a time.
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 62)), HeaderVerdict::Accepted);
    EXPECT_EQ(check_elf_header(elf_header(1, 1, 62)), HeaderVerdict::Rejected);   // 32-bit
    EXPECT_EQ(check_elf_header(elf_header(2, 2, 62)), HeaderVerdict::Rejected);   // big-endian
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 183)), HeaderVerdict::Rejected);  // AArch64
    EXPECT_EQ(check_elf_header(elf_header(2, 1, 3)), HeaderVerdict::Rejected);    // i386
    auto not_elf = elf_header(2, 1, 62);
    // Spoils one byte of the ELF mark and leaves class, byte order and machine right, so the mark
    // alone causes the refusal.
    not_elf[1] = 'e';
    EXPECT_EQ(check_elf_header(not_elf), HeaderVerdict::Rejected);
}

TEST(ExecutableHeaders, PeOffsetAndSignature) {
    // The offset must lie from 64, the size of the DOS header, to 16,777,216 (16 MiB), both
    // included; these four calls stand on either side of each bound.
    EXPECT_EQ(pe_header_offset(dos_header(63)), std::nullopt);
    EXPECT_EQ(pe_header_offset(dos_header(64)), 64u);
    EXPECT_EQ(pe_header_offset(dos_header(16'777'216)), 16'777'216u);
    EXPECT_EQ(pe_header_offset(dos_header(16'777'217)), std::nullopt);
    auto zm = dos_header(128);
    // The offset of 128 is in range, so the refusal comes from the spoilt MZ mark.
    zm[0] = 'Z';
    EXPECT_EQ(pe_header_offset(zm), std::nullopt);

    // The machine number follows the four signature bytes, low byte first: 0x64, 0x86 reads as
    // 0x8664 for x86-64, and 0x4C, 0x01 as 0x014C for i386.
    const std::array<std::uint8_t, 6> amd64{'P', 'E', 0, 0, 0x64, 0x86};
    const std::array<std::uint8_t, 6> i386{'P', 'E', 0, 0, 0x4C, 0x01};
    const std::array<std::uint8_t, 6> no_zeros{'P', 'E', 'x', 0, 0x64, 0x86};
    EXPECT_EQ(check_pe_signature(amd64), HeaderVerdict::Accepted);
    EXPECT_EQ(check_pe_signature(i386), HeaderVerdict::Rejected);
    EXPECT_EQ(check_pe_signature(no_zeros), HeaderVerdict::Rejected);
}

TEST(PinTable, ReadsPathSizeAndDigestItems) {
    const std::string digest(64, 'a');
    // Items have the form path=size:digest and are joined by semicolons, with none after the last.
    const auto pins =
        parse_pin_table("bin/java=12:" + digest + ";lib/server/libjvm.so=3:" + digest);
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->size(), 2u);
    EXPECT_EQ((*pins)[1], (PinnedFile{"lib/server/libjvm.so", 3, digest}));
    // An empty table is valid and pins nothing; it is not a parse error.
    EXPECT_TRUE(parse_pin_table("")->empty());

    // In order: no digest, no size, a leading zero, a negative size, a digest in capitals, one of
    // 63 digits, a path that climbs out of the folder, an absolute path, a trailing semicolon, and
    // one path pinned twice. The last is refused although the two sizes differ, so a file can
    // never have two pins.
    for (const std::string& bad :
         {std::string("bin/java=12"), "bin/java:" + digest, "bin/java=012:" + digest,
          "bin/java=-1:" + digest, "bin/java=1:" + std::string(64, 'A'),
          "bin/java=1:" + std::string(63, 'a'), "../java=1:" + digest, "/bin/java=1:" + digest,
          "bin/java=1:" + digest + ";", "bin/java=1:" + digest + ";bin/java=2:" + digest}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_pin_table(bad));
    }
}

// ---- publisher signatures --------------------------------------------------------------------

const std::string thumbprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Selects the Windows profile, which is proven by signature, and leaves the pins empty. Tests that
// need another proof change the result afterwards.
ExpectedJavaRuntime signed_by(std::string publisher_thumbprint) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    expected.fullVersion = "Temurin-21.0.11+10";
    expected.publisherThumbprint = std::move(publisher_thumbprint);
    expected.profile = &windows_x64_profile;
    return expected;
}

// Stands in for the system's check, so that the order and every answer can be shown anywhere:
// records the files and thumbprints it is asked about and refuses the one file named.
struct ScriptedSignatures {
    std::vector<fs::path> asked;
    std::vector<std::string> thumbprints;
    // Left empty it equals none of the main files, so the script accepts each of them; refusal
    // matters only once a file is named here.
    fs::path refused_file;
    platform::SignatureRefusal refusal;

    // The returned check holds a pointer to this object, which must therefore stay alive and in
    // place while the check is in use.
    PublisherSignatureCheck check() {
        return [this](const fs::path& file,
                      std::string_view text) -> std::expected<void, platform::SignatureRefusal> {
            // Logged before the answer is chosen, so a refused file is in the list too, as its
            // last entry when the caller stops there.
            asked.push_back(file);
            thumbprints.emplace_back(text);
            if (file == refused_file) return std::unexpected(refusal);
            return {};
        };
    }
};

// A runtime folder holding the Windows profile's main files as plain files: the scripted check
// answers for their signatures, so what they hold does not matter.
class SignedRuntime {
public:
    SignedRuntime() {
        for (const auto main_file : windows_x64_profile.main_files) {
            dir_.write("runtime/" + std::string(main_file), "program");
        }
    }

    const fs::path& folder() const { return folder_; }
    RuntimePlace place() const { return testing::place_of(folder_); }
    // The main files as the system is asked about them, in the profile's order.
    std::vector<fs::path> main_files() const {
        std::vector<fs::path> files;
        for (const auto main_file : windows_x64_profile.main_files) {
            files.push_back(folder_ / main_file);
        }
        return files;
    }

private:
    // Must stay declared before folder_, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    tamsel::testing::TempDir dir_;
    fs::path folder_ = dir_ / "runtime";
};

TEST(PublisherSignatures, TheThumbprintTextMustSpell32BytesBeforeAnyFileIsAsked) {
    struct Row {
        const char* what;
        std::string text;
        std::optional<Kind> refused;
    };
    // Several bad texts keep the length of 64 so that only their characters can be at fault: the
    // blank replaces digit 32 (31 + 1 + 32), and the 0x prefix takes the place of the first two
    // digits. An empty text is a case of its own, reported as an unsupported platform and not as a
    // bad signature.
    const Row rows[] = {
        {"64 lower-case digits", thumbprint, std::nullopt},
        {"64 upper-case digits", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
         std::nullopt},
        {"mixed case", "00112233445566778899aAbBcCdDeEfF00112233445566778899AaBbCcDdEeFf",
         std::nullopt},
        {"empty: this build proves nothing", "", Kind::UnsupportedPlatform},
        {"63 digits", thumbprint.substr(1), Kind::PublisherSignature},
        {"65 digits", thumbprint + "0", Kind::PublisherSignature},
        {"31 bytes", thumbprint.substr(2), Kind::PublisherSignature},
        {"33 bytes", thumbprint + "00", Kind::PublisherSignature},
        {"a letter past f", thumbprint.substr(0, 63) + "g", Kind::PublisherSignature},
        {"a blank", thumbprint.substr(0, 31) + " " + thumbprint.substr(32),
         Kind::PublisherSignature},
        {"a 0x prefix", "0x" + thumbprint.substr(2), Kind::PublisherSignature},
        {"colons between bytes", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44",
         Kind::PublisherSignature},
    };
    const SignedRuntime runtime;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new log for each row, so that an empty one really means that this row asked nothing.
        ScriptedSignatures system;
        const auto trusted =
            verify_publisher_trust(runtime.place(), signed_by(row.text), system.check());
        if (row.refused) {
            ASSERT_FALSE(trusted);
            EXPECT_EQ(trusted.error().kind(), *row.refused);
            // The text is checked before the files: a malformed thumbprint never reaches the
            // system.
            EXPECT_TRUE(system.asked.empty());
        } else {
            EXPECT_TRUE(trusted) << trusted.error().to_string();
            EXPECT_EQ(system.asked, runtime.main_files());
            // Each of the three files is asked about with the text exactly as configured;
            // upper-case digits are accepted but not rewritten on the way.
            EXPECT_EQ(system.thumbprints, std::vector<std::string>(3, row.text));
        }
    }
}

TEST(PublisherSignatures, TheMainFilesAreAskedInOrderUntilTheFirstRefusal) {
    using Refusal = platform::SignatureRefusal::Kind;
    // Four of the system's answers count against the signature itself; only a check that is
    // unavailable says something about the platform.
    const std::pair<Refusal, Kind> answers[] = {
        {Refusal::Untrusted, Kind::PublisherSignature},
        {Refusal::UnreadableSigner, Kind::PublisherSignature},
        {Refusal::OtherSigner, Kind::PublisherSignature},
        {Refusal::InvalidThumbprint, Kind::PublisherSignature},
        // A system without the check cannot prove the runtime at all.
        {Refusal::Unavailable, Kind::UnsupportedPlatform},
    };
    const SignedRuntime runtime;
    const auto windows_main_files = runtime.main_files();
    // Every main file takes its turn as the refused one, with every answer, so no position and no
    // kind of refusal lets the walk go on.
    for (std::size_t refused = 0; refused < windows_main_files.size(); ++refused) {
        for (const auto& [refusal, kind] : answers) {
            SCOPED_TRACE(windows_main_files[refused].string());
            SCOPED_TRACE(static_cast<int>(refusal));
            ScriptedSignatures system;
            system.refused_file = windows_main_files[refused];
            system.refusal = {refusal, {}};
            const auto trusted =
                verify_publisher_trust(runtime.place(), signed_by(thumbprint), system.check());
            ASSERT_FALSE(trusted);
            EXPECT_EQ(trusted.error().kind(), kind);
            // The files up to and including the refused one: with refused = 1 the range ends at
            // begin + 2, so two files were asked about and the third was not.
            EXPECT_EQ(system.asked,
                      std::vector<fs::path>(
                          windows_main_files.begin(),
                          windows_main_files.begin() + static_cast<std::ptrdiff_t>(refused) + 1));
        }
    }
}

TEST(PublisherSignatures, EachProfileHasItsOwnProof) {
    // Proven by signature, the pins play no part; proven by pinned copies, the thumbprint none and
    // the signature check is never asked.
    const SignedRuntime runtime;
    ScriptedSignatures system;
    // The Windows profile with a pin but no thumbprint: the pin must not make up for the missing
    // thumbprint.
    auto signed_only = signed_by("");
    signed_only.pins = {PinnedFile{"bin/java.exe", 1, std::string(64, 'a')}};
    EXPECT_EQ(verify_publisher_trust(runtime.place(), signed_only, system.check()).error().kind(),
              Kind::UnsupportedPlatform);
    // The reverse case, the Linux profile with a good thumbprint but no pins: the thumbprint must
    // not make up for them.
    auto pinned_only = signed_by(thumbprint);
    pinned_only.profile = &linux_x64_profile;
    EXPECT_EQ(verify_publisher_trust(runtime.place(), pinned_only, system.check()).error().kind(),
              Kind::UnsupportedPlatform);
    // One log serves both calls, so this shows that neither of them reached the signature check.
    EXPECT_TRUE(system.asked.empty());
}

// The system is handed a main file's path only once the walk to it found a regular file of its
// own: a file that is missing or of another kind cannot be proven, and a link in its place or in
// place of its folder could make the name stand for a file outside the runtime; neither is asked
// about, and neither are the files after it.
TEST(PublisherSignatures, OnlyRegularFilesReachedWithoutALinkAreAskedAbout) {
    const auto main_file = [](std::size_t index) {
        return std::string(windows_x64_profile.main_files[index]);
    };
    struct Row {
        std::string what;
        std::function<std::optional<std::string>(const fs::path& folder, const fs::path& outside)>
            make;  // nullopt once made, else why it cannot be here
        // How many main files the system is asked about before the walk stops, which is also the
        // index of the file the row spoils.
        std::size_t asked;
        Kind kind;
        std::optional<FolderError::Kind> folder;
    };
    // A missing file or one of another kind is a failed proof of the publisher, while a link on
    // the way is reported as a folder error with UnsafePath, so the caller can tell the two apart.
    const Row rows[] = {
        {"the second file missing",
         [&](const fs::path& folder, const fs::path&) -> std::optional<std::string> {
             fs::remove(folder / main_file(1));
             return std::nullopt;
         },
         1, Kind::PublisherSignature, std::nullopt},
        {"a folder in place of the first file",
         [&](const fs::path& folder, const fs::path&) -> std::optional<std::string> {
             fs::remove(folder / main_file(0));
             fs::create_directory(folder / main_file(0));
             return std::nullopt;
         },
         0, Kind::PublisherSignature, std::nullopt},
        {"the last file a link to a file outside",
         [&](const fs::path& folder, const fs::path& outside) {
             fs::remove(folder / main_file(2));
             return tamsel::testing::try_make_link(folder / main_file(2), outside / "jvm.dll");
         },
         2, Kind::Folder, FolderError::Kind::UnsafePath},
        {"its folder a link to a folder outside holding the same names",
         [&](const fs::path& folder, const fs::path& outside) {
             // The outside folder holds files of the same names, so following the link would find
             // a regular file for each; only refusing the link itself stops the walk at the first
             // file.
             return tamsel::testing::link_folder(folder, "bin", outside / "bin");
         },
         0, Kind::Folder, FolderError::Kind::UnsafePath},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Made anew for each row, because make removes or replaces files in it.
        const SignedRuntime runtime;
        tamsel::testing::TempDir outside;
        for (const auto name : windows_x64_profile.main_files) {
            outside.write(std::string(name), "outside");
        }
        outside.write("jvm.dll", "outside");
        // The rows without links come first: a system that makes none still runs them.
        if (const auto none = row.make(runtime.folder(), outside.path())) GTEST_SKIP() << *none;
        // Taken after the row's links are made, so that the comparison at the end covers the check
        // alone: it must leave the files outside untouched even where a link leads to them.
        const auto before = tamsel::testing::tree_snapshot(outside.path());
        ScriptedSignatures system;
        const auto trusted =
            verify_publisher_trust(runtime.place(), signed_by(thumbprint), system.check());
        ASSERT_FALSE(trusted);
        EXPECT_EQ(trusted.error().kind(), row.kind) << trusted.error().to_string();
        if (row.folder) {
            // An assertion that ends the test, since the next line reads through this pointer.
            ASSERT_NE(trusted.error().folder_error(), nullptr);
            EXPECT_EQ(trusted.error().folder_error()->kind, *row.folder);
        }
        const auto all = runtime.main_files();
        // The first row.asked files in profile order: for the link in place of the last file that
        // is 2, so both files before it were asked about and the link was not.
        EXPECT_EQ(system.asked,
                  std::vector<fs::path>(all.begin(),
                                        all.begin() + static_cast<std::ptrdiff_t>(row.asked)));
        EXPECT_EQ(tamsel::testing::tree_snapshot(outside.path()), before);
    }
}

TEST(PublisherSignatures, TheBuiltInRuntimeHasTheBuildsThumbprint) {
    // Ties the built-in value to the macro set by the build, so the two cannot drift apart.
    EXPECT_EQ(built_in_expected_java_runtime().publisherThumbprint,
              TAMSEL_JAVA_PUBLISHER_THUMBPRINT);
}

// What every caller gets unless it chooses otherwise: ten seconds for the runtime to answer,
// asked every 20 ms whether it has, and 64 KiB kept of what it prints.
TEST(SelfCheckDefaults, AreTheRuntimesAllowance) {
    // Built without arguments on purpose, so that the defaults of the type itself are compared.
    // Ten seconds at 20 ms make room for about 500 polls.
    const SelfCheckLimits limits;
    EXPECT_EQ(limits.deadline, std::chrono::seconds(10));
    EXPECT_EQ(limits.poll_interval, std::chrono::milliseconds(20));
    EXPECT_EQ(limits.kept_bytes, 65'536u);
}

}  // namespace
}  // namespace tamsel::java_runtime
