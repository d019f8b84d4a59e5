// Windows names are UTF-16 units: the launcher's UTF-8 text is converted both ways here, never
// through the system's code page.
#include "platform/path_text.hpp"

#include "platform/windows/wide_text.hpp"

namespace tamsel::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(windows::wide_from_utf8_lossy(text));
}

std::string utf8_of(const std::filesystem::path& path) {
    return windows::utf8_from_wide(path.native());
}

}  // namespace tamsel::platform
