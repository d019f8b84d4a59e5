/*
 * Checks the step that verifies a package against its minisign signature and puts it in the place
 * of the launcher on disk. The cases run in temporary folders with fixture files, call the install
 * and then look at the content of the file, its mode bits and the names in the folder. The list of
 * names shows whether a temporary file was left behind. After a refusal the old file must still be
 * the same file, not an equal copy of it.
 */
#include "self_update/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::self_update {
namespace {

using tamsel::testing::names_in;

namespace fs = std::filesystem;
using Kind = UpdateInstallError::Kind;

std::string fixture(std::string_view name) {
    return testing::read_file(testing::source_path("tests/self_update/testdata/minisign") /
                              std::string(name));
}

// The braces pick the constructor that takes two iterators, because iterators do not convert to
// bytes. A char of value -1 becomes 255, so binary content passes unchanged.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Members are initialised in the order they are declared, so package_text has to stay above
// package, which is built from it.
struct Fixture {
    MinisignPublicKey key = parse_minisign_public_key(fixture("test.pub")).value();
    MinisignSignature signature =
        parse_minisign_signature(fixture("package.bin.ed.minisig")).value();
    std::string package_text = fixture("package.bin");
    std::vector<std::uint8_t> package = bytes_of(package_text);
};

// Uses lstat, so a symbolic link is reported as itself and not as its target. The failure value
// cannot be mistaken for a mode, since real results are cut to 07777.
std::uint32_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0xffffffff;
    // The mask keeps the setuid, setgid and sticky bits besides the nine permission bits; with
    // 0777 a leftover setuid bit would go unnoticed.
    return info.st_mode & 07777;
}

// The mode is set with chmod after the write, because the umask narrows the mode of a newly
// created file but does not affect chmod.
fs::path old_launcher(const testing::TempDir& dir, std::uint32_t mode) {
    const auto path = dir.write("tamsel", "old launcher\n");
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(UpdateInstall, ReplacesTheExecutableAndSetsItsMode) {
    const Fixture f;
    struct Case {
        std::uint32_t old_mode;
        std::uint32_t new_mode;
    };
    // The permission bits carry over when the old file has an execute bit: 02711 loses its setgid
    // bit and gives 0711. 0644 has none, as 0644 & 0111 is 0, so the default mode is used.
    const Case cases[] = {
        {0755, 0755},
        {0750, 0750},
        {0700, 0700},
        {0644, default_executable_mode},  // no execute bit: the new launcher must still start
        {04755, 0755},                    // setuid never carries over to downloaded content
        {02711, 0711},
    };
    for (const auto& c : cases) {
        const testing::TempDir dir;
        const auto path = old_launcher(dir, c.old_mode);
        // Confirms the starting point first, since a system may drop setuid or setgid bits on
        // chmod and the row would then prove nothing.
        ASSERT_EQ(mode_of(path), c.old_mode);
        const auto installed = install_update(path, f.package, f.key, f.signature);
        ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
        EXPECT_EQ(dir.read("tamsel"), f.package_text);
        EXPECT_EQ(mode_of(path), c.new_mode) << std::oct << c.old_mode;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tamsel"});
    }
}

TEST(UpdateInstall, LegacySignatureAndMissingOldFileInstall) {
    const Fixture f;
    const testing::TempDir dir;
    // Nothing is written at this path before the install, so there is no old mode to carry over
    // and the default applies.
    const auto path = dir / "tamsel";
    const auto legacy = parse_minisign_signature(fixture("package.bin.legacy.minisig")).value();
    ASSERT_TRUE(install_update(path, f.package, f.key, legacy).has_value());
    EXPECT_EQ(dir.read("tamsel"), f.package_text);
    EXPECT_EQ(mode_of(path), default_executable_mode);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tamsel"});
}

TEST(UpdateInstall, RefusedPackageLeavesTheOldFileUntouched) {
    const Fixture f;
    auto tampered = f.package;
    // Changes a single bit and keeps the length, so the content alone gives the change away.
    tampered.back() ^= 0x01;
    auto tampered_comment = f.signature;
    // The trusted comment is covered by the second, global signature. The signature over the
    // package still matches, which is why this case expects BadGlobalSignature and not
    // BadSignature.
    tampered_comment.trusted_comment += " ";
    const auto other = parse_minisign_signature(fixture("package.bin.other.minisig")).value();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> package;
        MinisignSignature signature;
        MinisignError refusal;
    };
    const Case cases[] = {
        {"tampered package", tampered, f.signature, MinisignError::BadSignature},
        {"other key", f.package, other, MinisignError::KeyIdMismatch},
        {"tampered trusted comment", f.package, tampered_comment,
         MinisignError::BadGlobalSignature},
        {"empty package", {}, f.signature, MinisignError::BadSignature},
    };
    for (const auto& c : cases) {
        const testing::TempDir dir;
        const auto path = old_launcher(dir, 0755);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);

        const auto installed = install_update(path, c.package, f.key, c.signature);
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error().kind, Kind::Refused) << c.what;
        EXPECT_EQ(installed.error().refusal, c.refusal) << c.what;

        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // A file put in place by renaming would have another inode number, even with the same
        // content.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
        EXPECT_EQ(dir.read("tamsel"), "old launcher\n") << c.what;
        EXPECT_EQ(mode_of(path), 0755u) << c.what;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tamsel"}) << c.what;
    }
}

TEST(UpdateInstall, OversizedPackageIsRefusedUnread) {
    const Fixture f;
    const testing::TempDir dir;
    const auto path = old_launcher(dir, 0755);
    // Address space only: the pages are never touched, so this costs no memory.
    const std::size_t size = max_update_package_size + 1;
    void* pages =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto installed = install_update(
        path, std::span(static_cast<const std::uint8_t*>(pages), size), f.key, f.signature);
    ::munmap(pages, size);
    // The mapping is released before the checks, because a failing ASSERT returns from the test at
    // once and would leave it in place.
    ASSERT_FALSE(installed.has_value());
    // The signature does not belong to these bytes either, so TooLarge rather than Refused shows
    // that the size is judged first.
    EXPECT_EQ(installed.error().kind, Kind::TooLarge);
    EXPECT_EQ(dir.read("tamsel"), "old launcher\n");
}

TEST(UpdateInstall, PathThatIsNotARegularFileIsRefused) {
    const Fixture f;
    {
        // Renaming over a link would leave the launcher it points to as it was.
        const testing::TempDir dir;
        const auto real = dir.write("real-tamsel", "old launcher\n");
        fs::create_symlink(real, dir / "tamsel");
        const auto installed = install_update(dir / "tamsel", f.package, f.key, f.signature);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().kind, Kind::InvalidTarget);
        EXPECT_TRUE(fs::is_symlink(dir / "tamsel"));
        EXPECT_EQ(dir.read("real-tamsel"), "old launcher\n");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"real-tamsel", "tamsel"}));
    }
    {
        const testing::TempDir dir;
        fs::create_directory(dir / "tamsel");
        // Opening a FIFO for reading waits until a writer appears, so an install that opened its
        // target before checking the type would hang here.
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        for (const char* name : {"tamsel", "fifo"}) {
            const auto installed = install_update(dir / name, f.package, f.key, f.signature);
            ASSERT_FALSE(installed.has_value()) << name;
            EXPECT_EQ(installed.error().kind, Kind::InvalidTarget) << name;
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "tamsel"}));
    }
}

TEST(UpdateInstall, MissingFolderFailsWithoutCreatingAnything) {
    const Fixture f;
    const testing::TempDir dir;
    // The parent folder "gone" does not exist, and the install must report this rather than create
    // it.
    const auto installed = install_update(dir / "gone" / "tamsel", f.package, f.key, f.signature);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, Kind::Io);
    EXPECT_FALSE(installed.error().to_string().empty());
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace tamsel::self_update
