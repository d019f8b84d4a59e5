// The space estimate against links and FIFOs at a client path, made with Linux's own calls.
#include "distribution/space_estimate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "distribution/space_estimate_fixture.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::distribution {
namespace {

using namespace space_estimate_test;

TEST(RequiredInstallSpace, ALinkOrFifoAtAClientPathIsRefusedBeforeAnyDownload) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const stdfs::path&);
    };
    const Case cases[] = {
        {"link to a file",
         [](const TempDir& dir, const stdfs::path& at) {
             const auto target = dir.write("outside", "0123456789");
             ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
         }},
        {"link to a folder",
         [](const TempDir& dir, const stdfs::path& at) {
             stdfs::create_directory(dir / "outside");
             ASSERT_EQ(::symlink((dir / "outside").c_str(), at.c_str()), 0);
         }},
        {"fifo",
         [](const TempDir&, const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    const Release release;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto layout = layout_in(dir);
        stdfs::create_directories(dir / "game/config");
        c.make(dir, dir / "game/config/options.json");
        testing::run_bounded(
            [&] { EXPECT_EQ(failure_of(layout, release.manifest), Kind::ReparsePoint); }, c.name);
    }

    // A dangling link cannot be examined: it adds nothing, like an absent file.
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::create_directories(dir / "game/config");
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "game/config/options.json").c_str()), 0);
    EXPECT_EQ(estimate(layout, release.manifest), reserve + 60 + 30);
}

// Unlike a dangling link at the file's own name, one in place of a folder on the way is refused:
// the apply could neither walk into it nor create the folder there.
TEST(RequiredInstallSpace, ADanglingLinkInPlaceOfAFolderOnTheWayIsRefused) {
    const Release release;
    TempDir dir;
    const auto layout = layout_in(dir);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "game/mods").c_str()), 0);
    EXPECT_EQ(failure_of(layout, release.manifest), Kind::ReparsePoint);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "gone")));
}

}  // namespace
}  // namespace tamsel::distribution
