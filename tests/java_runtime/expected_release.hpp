// The release file of the one runtime the launcher accepts, as the suites write it.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::java_runtime::testing {

inline constexpr std::string_view expected_release =
    "IMPLEMENTOR=\"Eclipse Adoptium\"\n"
    "IMPLEMENTOR_VERSION=\"Temurin-21.0.11+10\"\n"
    "JAVA_VERSION=\"21.0.11\"\n"
    "OS_ARCH=\"x86_64\"\n";

// The same file naming other versions.
inline std::string release_naming(std::string_view java_version,
                                  std::string_view implementor_version) {
    return "IMPLEMENTOR=\"Eclipse Adoptium\"\nIMPLEMENTOR_VERSION=\"" +
           std::string(implementor_version) + "\"\nJAVA_VERSION=\"" + std::string(java_version) +
           "\"\nOS_ARCH=\"x86_64\"\n";
}

}  // namespace tamsel::java_runtime::testing
