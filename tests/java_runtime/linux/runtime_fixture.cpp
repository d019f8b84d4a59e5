#include "runtime_fixture.hpp"

#include <fstream>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime::testing {

namespace fs = std::filesystem;

void make_runtime(const fs::path& folder, std::string_view mode) {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "lib" / "server");
    fs::create_directories(folder / "legal");
    fs::copy_file(stand_in_java, folder / "bin" / "java", fs::copy_options::overwrite_existing);
    fs::permissions(folder / "bin" / "java", fs::perms(0755));
    fs::copy_file(stand_in_jvm, folder / "lib" / "server" / "libjvm.so",
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder / "release", std::ios::binary) << expected_release;
    if (!mode.empty()) std::ofstream(folder / "bin" / "stand-in-mode", std::ios::binary) << mode;
}

ExpectedJavaRuntime pinned_to(const fs::path& folder) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    expected.fullVersion = "Temurin-21.0.11+10";
    for (const auto main_file : expected.profile->main_files) {
        const auto content = tamsel::testing::read_file(folder / main_file);
        expected.pins.push_back(
            PinnedFile{std::string(main_file), content.size(), core::sha256_hex(content).value()});
    }
    return expected;
}

std::vector<std::pair<std::string, std::string>> record_items(std::string_view record) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t at = 0;
    while (at < record.size()) {
        const auto blank = record.find(' ', at);
        const auto line_end = record.find('\n', blank);
        const auto tag = record.substr(at, blank - at);
        const auto size = std::stoul(std::string(record.substr(blank + 1, line_end - blank - 1)));
        items.emplace_back(tag, record.substr(line_end + 1, size));
        at = line_end + 1 + size + 1;
    }
    return items;
}

}  // namespace tamsel::java_runtime::testing
