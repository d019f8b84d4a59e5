// The release file of the one runtime the launcher accepts, as the suites write it.
#pragma once

#include <string_view>

namespace tamsel::java_runtime::testing {

inline constexpr std::string_view expected_release =
    "IMPLEMENTOR=\"Eclipse Adoptium\"\n"
    "IMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\n"
    "JAVA_VERSION=\"21.0.11\"\n"
    "OS_ARCH=\"x86_64\"\n";

}  // namespace tamsel::java_runtime::testing
