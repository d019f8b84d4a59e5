// The stand-in network's demo release carries a launch descriptor the launcher accepts, naming
// client files the release itself lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devnet/body_source.hpp"
#include "devnet/release_builder.hpp"
#include "game_launch/launch_descriptor.hpp"
#include "manifest/client_manifest.hpp"

namespace tamsel::game_launch {
namespace {

TEST(DemoRelease, CarriesADescriptorOfItsOwnClientFiles) {
    const auto release = devnet::build_release(devnet::ReleaseShape::demo());
    ASSERT_TRUE(release);
    // The built files are searched here, not the manifest's list, because these entries carry the
    // body that is read and parsed below.
    const auto found = std::ranges::find(release->files, devnet::launch_descriptor_path,
                                         [](const auto& file) { return file.entry.path; });
    // Fatal, since the lines below dereference the iterator, which must not be done at the end
    // position.
    ASSERT_NE(found, release->files.end());
    EXPECT_EQ(found->entry.category, manifest::FileCategory::Client);

    const auto descriptor = parse_launch_descriptor(devnet::read_all(*found->body));
    ASSERT_TRUE(descriptor);
    EXPECT_TRUE(validate_launch_descriptor(*descriptor));
    // An empty list would let the loop below pass without looking at a single path.
    EXPECT_FALSE(descriptor->classpath.empty());
    EXPECT_FALSE(descriptor->natives.empty());
    for (const auto* list : {&descriptor->classpath, &descriptor->natives}) {
        for (const auto& path : *list) {
            // This lookup goes through the manifest's own list and gives null for a path it does
            // not hold, so the fatal check has to come before the category is read.
            const auto* file = manifest::find_manifest_file(release->manifest.files, path);
            ASSERT_NE(file, nullptr) << path;
            EXPECT_EQ(file->category, manifest::FileCategory::Client) << path;
        }
    }
    // The launch needs the assets folder as well.
    EXPECT_TRUE(std::ranges::any_of(release->manifest.files, [](const auto& file) {
        return file.path.starts_with("assets/");
    }));
}

}  // namespace
}  // namespace tamsel::game_launch
