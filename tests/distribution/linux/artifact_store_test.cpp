// The artifact store against links and FIFOs, made with Linux's own calls, and coreutils' digest.
#include "distribution/artifact_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "distribution/artifact_store_fixture.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::distribution {
namespace {

using namespace artifact_store_test;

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

TEST(VerifyFile, ALinkEvenToTheRightFileIsAReparsePoint) {
    TempDir dir;
    const auto abc = dir.write("abc", "abc");
    ASSERT_EQ(::symlink(abc.c_str(), (dir / "link").c_str()), 0);
    const auto verified = verify_file(dir / "link", 3, abc_digest);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind(), Kind::ReparsePoint);
}

TEST(VerifyFile, HashesFilesLongerThanItsBufferLikeSha256sum) {
    TempDir dir;
    // Two whole buffers and a partial one, with content that differs from block to block.
    std::string content;
    for (std::size_t i = 0; i < 2 * verify_buffer_size + 12345; ++i) {
        content.push_back(static_cast<char>((i * 7919) >> 3));
    }
    const auto path = dir.write("big", content);
    const auto expected = sha256sum(path);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(false), true);

    // The last byte changed: same size, another digest.
    content.back() = static_cast<char>(content.back() ^ 1);
    dir.write("big", content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(true), false);
}

TEST(LookupStoreArtifact, AFifoInPlaceOfAnEntryIsDeletedAndReportedAbsent) {
    const auto file = file_for("mods/a.jar", "jar bytes");
    TempDir dir;
    const auto layout = layout_in(dir);
    ASSERT_EQ(::mkfifo((layout.artifacts_dir / file.sha256).c_str(), 0600), 0);
    put_in_store(layout, digest_of("other"), "other");
    testing::run_bounded(
        [&] {
            const auto looked_up = lookup_store_artifact(layout, file);
            ASSERT_TRUE(looked_up) << looked_up.error().to_string();
            EXPECT_FALSE(looked_up->has_value());
        },
        "a FIFO in the store");
    EXPECT_EQ(testing::names_in(layout.artifacts_dir),
              (std::vector<std::string>{digest_of("other")}));
}

TEST(LookupStoreArtifact, ALinkedEntryIsRefusedAndLeftAlone) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto target = dir.write("outside", "jar bytes");
    const auto linked = file_for("a", "jar bytes");
    ASSERT_EQ(::symlink(target.c_str(), (layout.artifacts_dir / linked.sha256).c_str()), 0);
    const auto looked_up = lookup_store_artifact(layout, linked);
    ASSERT_FALSE(looked_up);
    EXPECT_EQ(looked_up.error().kind(), Kind::ReparsePoint);
    EXPECT_TRUE(stdfs::is_symlink(layout.artifacts_dir / linked.sha256));
    EXPECT_EQ(testing::read_file(target), "jar bytes");
}

TEST(ReadFileLimited, GivesNothingForALinkOrAFifo) {
    TempDir dir;
    const auto ten = dir.write("ten", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(ten.c_str(), (dir / "link").c_str()), 0);
    for (const char* name : {"link", "fifo"}) {
        SCOPED_TRACE(name);
        testing::run_bounded(
            [&] { EXPECT_EQ(read_file_limited(dir / name, 10), std::nullopt); }, name);
    }
}

}  // namespace
}  // namespace tamsel::distribution
