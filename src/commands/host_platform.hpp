// The platform the launcher was built for, and so runs on, as the page is told it.
#pragma once

#include <string_view>

namespace tamsel::commands {

// "windows", "linux" or "macos" (another system: its name in lower case).
std::string_view host_os();
// "x86_64" or "aarch64" (another processor: its name in lower case).
std::string_view host_arch();

}  // namespace tamsel::commands
