/*
 * Gives a test its own scratch folder and the helpers to fill and read it. Files are opened in
 * binary, so their bytes pass unchanged on every system. Failures throw, except while the
 * destructor cleans up.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tamsel::testing {

#ifdef _WIN32
// Windows has no mkdtemp: a random name, taken only when no folder of that name exists yet.
TempDir::TempDir() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "tamsel-test-";
        // sizeof counts the literal's closing null, so one is taken off to draw from the 36
        // characters alone.
        for (int i = 0; i < 12; ++i) name += digits[random() % (sizeof digits - 1)];
        // Creating is also the check: the answer is false for a folder already there, and the loop
        // draws another name.
        if (std::filesystem::create_directory(base / name)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("no free name for a scratch folder");
}
#else
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the pattern then
    // holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code form is used because an exception leaving a destructor would end the test
    // process.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    const auto target = path_ / utf8_path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows here as well, since the stream stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::string TempDir::read(std::string_view relative) const {
    return read_file(path_ / utf8_path(relative));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path source_path(std::string_view relative) {
    return std::filesystem::path(TAMSEL_TEST_SOURCE_DIR) / relative;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tamsel::testing
