// A fresh folder under the system's temporary directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::testing {

// A path from UTF-8 text. (A plain string is read in the system's code page on Windows.)
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / utf8_path(name); }

    // Writes a file below the folder (parents created), replacing what was there.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // The whole content of a file below the folder.
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// The content of a file, or throws; for fixtures only.
std::string read_file(const std::filesystem::path& path);

// A file or folder of the repository's own tests (fixtures), by its path from the source root.
std::filesystem::path source_path(std::string_view relative);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace tamsel::testing
