// The update lock against a link or a file in place of ".tamsel": the lock file is neither
// created nor opened through it, on every system.
#include "distribution/update_lock.hpp"

#include <gtest/gtest.h>

#include "distribution/update_lock_fixture.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"

namespace tamsel::distribution {
namespace {

using namespace update_lock_test;

TEST(UpdateLock, ALinkOrFileInPlaceOfTheManagedFolderIsAReparsePoint) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to a folder" : "a file");
        TempDir dir;
        const auto layout = layout_in(dir);
        // A lock taken through the link would create its file here.
        stdfs::create_directories(dir / "outside");
        if (link) {
            if (auto none = testing::link_folder(layout.root, ".tamsel", dir / "outside")) {
                GTEST_SKIP() << *none;
            }
        } else {
            stdfs::remove_all(layout.managed_dir);
            dir.write("game/.tamsel", "a file where the folder must be");
        }

        EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
                  Kind::ReparsePoint);
        EXPECT_TRUE(testing::tree_snapshot(dir / "outside").empty());
        if (!link) {
            EXPECT_EQ(testing::read_file(layout.managed_dir), "a file where the folder must be");
        }
    }
}

}  // namespace
}  // namespace tamsel::distribution
