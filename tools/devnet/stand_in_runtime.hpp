// The stand-in Java runtime that demo releases carry: the stand-in "bin/java" and
// "lib/server/libjvm.so" the build makes (and a devnet launcher pins), built into the stand-in
// network, and the runtime archive made of them.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::devnet {

// The bytes of the stand-in programs, as built.
std::string_view stand_in_java_program();
std::string_view stand_in_jvm_library();

// The release file of the stand-in runtime: the pinned Java 21 build for x86-64.
inline constexpr std::string_view stand_in_runtime_release =
    "IMPLEMENTOR=\"Eclipse Adoptium\"\n"
    "IMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\n"
    "JAVA_VERSION=\"21.0.11\"\n"
    "OS_ARCH=\"x86_64\"\n";

// The runtime's top folder inside its archive.
inline constexpr std::string_view stand_in_runtime_top_folder = "jdk-21.0.11+10/";

}  // namespace tamsel::devnet
