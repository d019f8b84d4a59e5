// Runtime folders for the suites, made of the stand-in runtime the build pins: "bin/java" (the
// stand-in program), "lib/server/libjvm.so", a release file and "legal", each replaceable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "java_runtime/expected_release.hpp"
#include "java_runtime/runtime_profile.hpp"

namespace tamsel::java_runtime::testing {

inline const std::filesystem::path stand_in_java{TAMSEL_STAND_IN_JAVA};
inline const std::filesystem::path stand_in_jvm{TAMSEL_STAND_IN_JVM};

// A complete runtime folder at `folder` (created); `mode` is written to "bin/stand-in-mode" when
// it is not empty.
void make_runtime(const std::filesystem::path& folder, std::string_view mode = {});

// The expected runtime with pins of the folder's own main files as they are now.
ExpectedJavaRuntime pinned_to(const std::filesystem::path& folder);

// The items of what the stand-in program wrote about itself, in order, as (tag, bytes).
std::vector<std::pair<std::string, std::string>> record_items(std::string_view record);

}  // namespace tamsel::java_runtime::testing
