#include "commands/host_platform.hpp"

// TAMSEL_HOST_OS and TAMSEL_HOST_ARCH are set by the build from the target system it compiles
// for (see CMakeLists.txt), so no system check is spread through the code.
namespace tamsel::commands {

std::string_view host_os() {
    return TAMSEL_HOST_OS;
}
std::string_view host_arch() {
    return TAMSEL_HOST_ARCH;
}

}  // namespace tamsel::commands
