// A fresh folder under the system's temporary directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the folder (parents created), replacing what was there.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // The whole content of a file below the folder.
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// The content of a file, or throws; for fixtures only.
std::string read_file(const std::filesystem::path& path);

}  // namespace tamsel::testing
