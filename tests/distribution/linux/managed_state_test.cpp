// The managed state against links, FIFOs and sparse files, made with Linux's own calls.
#include "distribution/managed_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distribution/managed_state_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using namespace managed_state_test;

// The first write meets a link at the state's path and the second meets the regular file left by
// the first, so both kinds of replacement are covered.
TEST(ManagedState, AWriteReplacesThePreviousStateAndALinkInItsPlaceIsNotFollowed) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto outside = dir.write("outside.json", "keep");
    ASSERT_EQ(::symlink(outside.c_str(), state_path(layout).c_str()), 0);

    ManagedState first;
    first.releaseId = "first";
    first.sequence = 1;
    ASSERT_TRUE(write_managed_state(testing::held_root(layout.root), layout, first));
    ManagedState second;
    second.releaseId = "second";
    second.sequence = 2;
    ASSERT_TRUE(write_managed_state(testing::held_root(layout.root), layout, second));

    EXPECT_EQ(testing::read_file(outside), "keep");
    // symlink_status looks at the name itself. Passing the path straight to is_regular_file would
    // follow a link and accept one that still pointed at outside.json.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(state_path(layout))));
    const auto read = read_managed_state(testing::held_root(layout.root), layout);
    // Two layers are checked in order: whether the read succeeded, then whether a state was
    // present. The second may only be asked once the first holds.
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->releaseId, "second");
}

TEST(ManagedState, ALinkedManagedFolderIsAReparsePoint) {
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::create_directory(dir / "elsewhere");
    // The real folder must be removed before a link can take its name. The root is opened after
    // the swap, so the write meets the link inside a valid root.
    stdfs::remove_all(layout.managed_dir);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), layout.managed_dir.c_str()), 0);

    const auto through_link =
        write_managed_state(testing::held_root(layout.root), layout, ManagedState{});
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().kind(), Kind::ReparsePoint);
    EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere"));
}

// A link to nothing reads as success without a state, whereas a link to an existing file is an
// error, as the next test shows.
TEST(ManagedState, ADanglingLinkMeansNoInstalledRelease) {
    TempDir dir;
    const auto layout = layout_in(dir);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), state_path(layout).c_str()), 0);
    const auto dangling = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(dangling);
    EXPECT_FALSE(dangling->has_value());
}

TEST(ManagedState, ALinkOrFifoInPlaceOfTheStateIsRefusedWithoutBlocking) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each case gets the
        // folder and the state's path as arguments.
        void (*make)(const TempDir&, const stdfs::path&);
    };
    const Case cases[] = {
        {"link to a valid state",
         [](const TempDir& dir, const stdfs::path& at) {
             // The target is a readable state, so following the link would give a successful read;
             // the expected failure therefore proves that the link was noticed.
             const auto target = dir.write("real.json", sample_text());
             ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
         }},
        {"fifo",
         [](const TempDir&, const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto layout = layout_in(dir);
        c.make(dir, state_path(layout));
        testing::run_bounded(
            [&] {
                const auto read = read_managed_state(testing::held_root(layout.root), layout);
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().kind(), Kind::ReparsePoint);
                // The sequence has its own entry point, so it must refuse the same entries with
                // the same kind and not report that nothing is installed.
                const auto sequence = installed_sequence(testing::held_root(layout.root), layout);
                ASSERT_FALSE(sequence);
                EXPECT_EQ(sequence.error().kind(), Kind::ReparsePoint);
            },
            c.name);
    }
}

TEST(ManagedState, ASparseFileOfFourGibIsRefusedWithoutBeingRead) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const int fd =
        ::open(state_path(layout).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The shift gives 4,294,967,296 bytes. The operand is off_t because shifting a 32-bit int by
    // 32 is undefined. Extending a file this way writes no data, so the test stays cheap where
    // sparse files are supported.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);
    const auto huge = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_FALSE(huge);
    // The entry is a regular file, so the kind is InvalidState and not the ReparsePoint given for
    // links and FIFOs.
    EXPECT_EQ(huge.error().kind(), Kind::InvalidState);
}

}  // namespace
}  // namespace tamsel::distribution
