// The settings file's refusal of nodes that only Linux's own calls make here: a FIFO, links.
#include "settings/settings_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tamsel::settings {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t sixteen_gib = 16384;

TEST(SettingsFileNodes, FifosAndLinksAreUnreadable) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    ASSERT_TRUE(write_settings_file(dir / "target.json", default_launcher_settings(sixteen_gib)));
    stdfs::create_symlink(dir / "target.json", dir / "link.json");
    stdfs::create_symlink(dir / "nowhere.json", dir / "dangling.json");
    // A link loop on the way: the attributes cannot be read, which is not "nothing there".
    stdfs::create_symlink(dir / "loop", dir / "loop");

    // The FIFO has no writer: opening it for a blocking read would hang the test.
    for (const auto& name : {"fifo.json", "link.json", "dangling.json", "loop/settings.json"}) {
        SCOPED_TRACE(name);
        const auto read = load_settings_file(dir / name, sixteen_gib);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), SettingsError::Unreadable);
    }
    EXPECT_TRUE(stdfs::is_fifo(dir / "fifo.json"));
    EXPECT_TRUE(load_settings_file(dir / "target.json", sixteen_gib).has_value());
}

}  // namespace
}  // namespace tamsel::settings
