// Linux names are bytes: the launcher's UTF-8 text is the name itself.
#include "platform/path_text.hpp"

namespace tamsel::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_of(const std::filesystem::path& path) {
    return path.native();
}

}  // namespace tamsel::platform
