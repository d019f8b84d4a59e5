#include "devnet/stand_in_runtime.hpp"

// The programs' bytes are assembled in as they are, so a rebuilt stand-in is what the network
// serves and what the launcher of the same build pins.
#define TAMSEL_INCLUDE_BYTES(symbol, file)    \
    asm(".section .rodata\n"                  \
        ".balign 16\n"                        \
        ".global " #symbol "_start\n" #symbol \
        "_start:\n"                           \
        ".incbin \"" file                     \
        "\"\n"                                \
        ".global " #symbol "_end\n" #symbol   \
        "_end:\n"                             \
        ".previous\n")

TAMSEL_INCLUDE_BYTES(tamsel_stand_in_java, TAMSEL_STAND_IN_JAVA);
TAMSEL_INCLUDE_BYTES(tamsel_stand_in_jvm, TAMSEL_STAND_IN_JVM);

extern "C" const char tamsel_stand_in_java_start[];
extern "C" const char tamsel_stand_in_java_end[];
extern "C" const char tamsel_stand_in_jvm_start[];
extern "C" const char tamsel_stand_in_jvm_end[];

namespace tamsel::devnet {

std::string_view stand_in_java_program() {
    return {tamsel_stand_in_java_start,
            static_cast<std::size_t>(tamsel_stand_in_java_end - tamsel_stand_in_java_start)};
}

std::string_view stand_in_jvm_library() {
    return {tamsel_stand_in_jvm_start,
            static_cast<std::size_t>(tamsel_stand_in_jvm_end - tamsel_stand_in_jvm_start)};
}

}  // namespace tamsel::devnet
