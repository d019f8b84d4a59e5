// Free space and final paths in Windows terms.
#include "platform/volume.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.hpp"
#include "platform/windows/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(VolumeWindowsAvailableSpace, IsTheCallersShareOfTheFixedVolumeHoldingThePath) {
    TempDir dir;
    const auto file = dir.write("file", "x");
    const auto free_bytes = available_space(dir.path());
    ASSERT_TRUE(free_bytes) << free_bytes.error().to_string();
    ULARGE_INTEGER caller{};
    ULARGE_INTEGER total{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(dir.path().c_str(), &caller, &total, nullptr));
    EXPECT_GT(*free_bytes, 0u);
    EXPECT_LE(*free_bytes, total.QuadPart);
    // A file answers for the volume that holds it.
    const auto of_file = available_space(file);
    ASSERT_TRUE(of_file) << of_file.error().to_string();
    EXPECT_LE(*of_file, total.QuadPart);

    const auto missing = available_space(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);
    const auto nul = available_space(dir.path().wstring() + std::wstring(L"\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
}

// Written plainly ("C:\..."): GCC's std::filesystem takes "\\?\C:\x" apart as "\", "?", "C:", "x"
// and puts it together again as "\?\C:\x", another path.
TEST(VolumeWindowsRealPath, IsTheFinalPathWrittenPlainly) {
    TempDir dir;
    stdfs::create_directories(dir / "real" / "sub");
    const auto base = real_path(dir.path());
    ASSERT_TRUE(base) << base.error().to_string();
    EXPECT_FALSE(base->native().starts_with(L"\\\\?\\")) << *base;
    EXPECT_TRUE(base->is_absolute()) << *base;
    EXPECT_TRUE(own_attributes(*base)->same_node(*own_attributes(dir.path())));

    // Dots, "/" and repeated separators, and letters in another case, name the same folder.
    std::wstring upper = dir.path().wstring();
    for (auto& c : upper) c = static_cast<wchar_t>(::towupper(c));
    const auto resolved = real_path(upper + L"/real/./sub//..\\sub\\");
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    EXPECT_EQ(*resolved, *base / "real" / "sub");

    // Through a link to where it leads, where the system makes one.
    if (!testing::make_link(dir / "link", dir / "real", true)) {
        EXPECT_EQ(real_path(dir / "link" / "sub"), *base / "real" / "sub");
    }

    const auto missing = real_path(dir / "real" / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    const auto nul = real_path(dir.path().wstring() + std::wstring(L"\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, IoErrorKind::InvalidInput);
}

}  // namespace
}  // namespace tamsel::platform
