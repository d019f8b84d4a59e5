// The one Java runtime the launcher accepts, and the shape of a runtime on the system it runs on:
// which files are its main files, which executable format they must have, how they are proven to
// be the publisher's, which program answers the self-check and which one starts the game. Every
// runtime check reads the shape from here, so nothing else in the runtime code asks which system
// it is built for.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::java_runtime {

enum class ExecutableFormat : std::uint8_t {
    // A PE image for x86-64 ("MZ", then "PE\0\0" and machine 0x8664 where e_lfanew points).
    PeX86_64,
    // An ELF64 little-endian x86-64 object (7F 45 4C 46, class 2, data 1, machine 62).
    ElfX86_64,
};

// How the main files are proven to be the publisher's.
enum class PublisherProof : std::uint8_t {
    // Each carries a signature the system accepts, made with the publisher's pinned certificate
    // (ExpectedJavaRuntime::publisherThumbprint).
    Signature,
    // Each is byte for byte the publisher's pinned copy (ExpectedJavaRuntime::pins): for a system
    // that keeps no signatures on program files.
    PinnedCopies,
};

struct RuntimeProfile {
    // The runtime folder's name under the store's "runtimes" folder.
    std::string_view runtime_id;
    // Relative to the runtime folder, always checked in this order.
    std::span<const std::string_view> main_files;
    ExecutableFormat format;
    PublisherProof publisher_proof;
    // The program started with "-version" by the self-check.
    std::string_view self_check_executable;
    // The program the game is started with.
    std::string_view launch_executable;
};

namespace detail {
inline constexpr std::string_view windows_main_files[] = {"bin/java.exe", "bin/javaw.exe",
                                                          "bin/server/jvm.dll"};
inline constexpr std::string_view linux_main_files[] = {"bin/java", "lib/server/libjvm.so"};
}  // namespace detail

inline constexpr RuntimeProfile windows_x64_profile{
    .runtime_id = "temurin-21.0.11-10-windows-x64",
    .main_files = detail::windows_main_files,
    .format = ExecutableFormat::PeX86_64,
    .publisher_proof = PublisherProof::Signature,
    .self_check_executable = "bin/java.exe",
    .launch_executable = "bin/javaw.exe",
};

inline constexpr RuntimeProfile linux_x64_profile{
    .runtime_id = "temurin-21.0.11-10-linux-x64",
    .main_files = detail::linux_main_files,
    .format = ExecutableFormat::ElfX86_64,
    .publisher_proof = PublisherProof::PinnedCopies,
    .self_check_executable = "bin/java",
    .launch_executable = "bin/java",
};

// The profile of the system this build is for.
const RuntimeProfile& host_runtime_profile();

// The release file and the "legal" folder complete the required layout beside the main files.
inline constexpr std::string_view release_file_name = "release";
inline constexpr std::string_view legal_folder_name = "legal";

// What one main file must be, byte for byte: the publisher's own copy.
struct PinnedFile {
    std::string path;  // relative to the runtime folder, as in RuntimeProfile::main_files
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    friend bool operator==(const PinnedFile&, const PinnedFile&) = default;
};

// The one runtime accepted; the installation and the launch use the same value.
struct ExpectedJavaRuntime {
    // The exact Java version ("21.0.11").
    std::string version;
    // The exact implementor version of the build ("Temurin-21.0.11+10").
    std::string fullVersion;
    // Where the profile proves by signature: the SHA-256 thumbprint of the publisher's
    // code-signing certificate, as hexadecimal text (the build writes 64 lower-case digits). Empty
    // means this build cannot prove a runtime's origin, and every check of it fails as
    // unsupported.
    std::string publisherThumbprint;
    // Where the profile proves by pinned copies: the publisher's main files. An empty table means
    // this build cannot prove a runtime's origin, and every check of it fails as unsupported.
    std::vector<PinnedFile> pins;
    // The runtime's shape.
    const RuntimeProfile* profile = &host_runtime_profile();
};

// The runtime built into the program: its version, and the thumbprint and pins set when the
// program was built.
const ExpectedJavaRuntime& built_in_expected_java_runtime();

// Reads a pin table written as "<path>=<size>:<sha256>" items joined by ";" (an empty text is an
// empty table): sizes in decimal without sign or leading zero, digests of 64 lower-case
// hexadecimal digits, paths relative and "/"-separated without "." or ".." parts, no path twice.
// Anything else gives a short reason.
std::expected<std::vector<PinnedFile>, std::string> parse_pin_table(std::string_view text);

}  // namespace tamsel::java_runtime
