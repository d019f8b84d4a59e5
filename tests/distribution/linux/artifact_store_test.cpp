// The artifact store against links and FIFOs, made with Linux's own calls.
#include "distribution/artifact_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "distribution/artifact_store_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using namespace artifact_store_test;

// A FIFO under the digest's name counts as no entry: the lookup succeeds with an empty optional
// and removes the FIFO. The second entry shows that the removal touches only the name looked up.
TEST(LookupStoreArtifact, AFifoInPlaceOfAnEntryIsDeletedAndReportedAbsent) {
    const auto file = file_for("mods/a.jar", "jar bytes");
    TempDir dir;
    const auto layout = layout_in(dir);
    ASSERT_EQ(::mkfifo((layout.artifacts_dir / file.sha256).c_str(), 0600), 0);
    put_in_store(layout, digest_of("other"), "other");
    // Opening a FIFO to read normally blocks until something opens it to write, and nothing here
    // does, hence the bound. A failed ASSERT inside the lambda leaves only the lambda, not the
    // test.
    testing::run_bounded(
        [&] {
            const auto looked_up =
                lookup_store_artifact(testing::held_root(layout.root), layout, file);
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
    // The target holds exactly the bytes whose digest names the entry, so a check of the content
    // would pass. Only the link itself can be the reason for the refusal.
    const auto target = dir.write("outside", "jar bytes");
    const auto linked = file_for("a", "jar bytes");
    ASSERT_EQ(::symlink(target.c_str(), (layout.artifacts_dir / linked.sha256).c_str()), 0);
    const auto looked_up = lookup_store_artifact(testing::held_root(layout.root), layout, linked);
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
    // The limit of 10 equals the length of the link's target, so the size cannot explain the empty
    // result.
    for (const char* name : {"link", "fifo"}) {
        SCOPED_TRACE(name);
        testing::run_bounded([&] { EXPECT_EQ(read_file_limited(dir / name, 10), std::nullopt); },
                             name);
    }
}

}  // namespace
}  // namespace tamsel::distribution
