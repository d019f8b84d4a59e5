// Installing a downloaded launcher package over the running executable.
//
// The package is checked against the updater's public key before anything touches the disk; a
// refused package writes nothing. A verified one goes into a temporary sibling of the executable,
// gets the old file's permission bits, and is renamed over it, so the path always holds the old
// launcher or the whole new one. The running process keeps its own image: the system keeps the old
// file alive for it until the process ends, and the restart then starts the new file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/io_error.hpp"
#include "self_update/minisign.hpp"

namespace tamsel::self_update {

struct UpdateInstallError {
    enum class Kind : std::uint8_t {
        TooLarge,       // the package is over max_update_package_size
        Refused,        // the signature check failed; `refusal` says why
        InvalidTarget,  // the executable's path names a link, a folder or a special file
        Io,             // writing or renaming failed; `io` says how
    };
    Kind kind = Kind::Io;
    MinisignError refusal = MinisignError::BadSignature;
    platform::IoError io;

    // One line for logs and the page's failure text.
    std::string to_string() const;
};

// Upper bound of a package (the launcher executable), for the download and the install.
inline constexpr std::uint64_t max_update_package_size = 256ull * 1024 * 1024;

// Mode of a new executable when the old one is missing or grants no execute permission.
inline constexpr std::uint32_t default_executable_mode = 0755;

// Verifies `package` with `signature` under `public_key`, then replaces the file at `executable`
// with it. The new file takes the old one's read, write and execute bits (never its setuid,
// setgid or sticky bits), or default_executable_mode; a missing old file is created. On any
// failure the old file is left byte for byte as it was and no temporary file remains.
std::expected<void, UpdateInstallError> install_update(const std::filesystem::path& executable,
                                                       std::span<const std::uint8_t> package,
                                                       const MinisignPublicKey& public_key,
                                                       const MinisignSignature& signature);

}  // namespace tamsel::self_update
