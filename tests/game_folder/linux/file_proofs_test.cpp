// The file proofs against links and FIFOs, made with Linux's own calls, and coreutils' digest.
#include "game_folder/file_proofs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game_folder/file_proofs_fixture.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::game_folder {
namespace {

using namespace file_proofs_test;

// The digest as coreutils computes it: an oracle independent of our hashing loop.
std::string sha256sum(const stdfs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[65] = {};
    const std::size_t got = std::fread(line, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(line, got);
}

TEST(VerifyFile, ADanglingLinkAndAFifoAreNotTheExpectedFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    for (const char* name : {"dangling", "fifo"}) {
        SCOPED_TRACE(name);
        testing::run_bounded(
            [&] {
                const auto verified = verify_file(dir / name, 0, digest_of(""));
                ASSERT_TRUE(verified) << verified.error().to_string();
                EXPECT_FALSE(*verified);
            },
            name);
    }
}

TEST(VerifyFile, ALinkEvenToTheRightFileIsAnUnsafePath) {
    TempDir dir;
    const auto abc = dir.write("abc", "abc");
    ASSERT_EQ(::symlink(abc.c_str(), (dir / "link").c_str()), 0);
    const auto verified = verify_file(dir / "link", 3, abc_digest);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, Kind::UnsafePath);
}

TEST(VerifyFile, HashesFilesLongerThanItsBufferLikeSha256sum) {
    TempDir dir;
    std::string content = longer_than_the_buffer();
    const auto path = dir.write("big", content);
    const auto expected = sha256sum(path);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(false), true);

    // The last byte changed: same size, another digest.
    content.back() = static_cast<char>(content.back() ^ 1);
    dir.write("big", content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(true), false);
}

}  // namespace
}  // namespace tamsel::game_folder
