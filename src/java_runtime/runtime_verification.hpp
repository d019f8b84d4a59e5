// The proofs a Java runtime folder must give before it is trusted: its "release" file describes the
// expected Java 21 build for x86-64 and its main files have this system's executable format; its
// layout holds the required files; its main files are the publisher's (signed with the pinned
// certificate, or byte for byte the pinned copies, as the profile says); and it runs and reports
// the exact expected version. The installation runs all four on a staged runtime; the active
// runtime is proven again (all but the layout) before every use.
//
// The order is fixed: versions, then the publisher, then the self-check, so that nothing from an
// archive runs before its origin is proven.
//
// Every file is reached from the game directory's held root one folder at a time and read relative
// to the folder reached, so a link put on any folder of the way (before the check or while it
// runs) can never make a file outside the game directory pass for the runtime's: a link on the way
// to a file, or in the file's place, is Folder(UnsafePath) in every check (the layout and
// publisher checks take one that leads nowhere for a missing file).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game_folder/game_folder.hpp"
#include "java_runtime/java_runtime_error.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/publisher_signature.hpp"

namespace tamsel::java_runtime {

// Where a runtime folder lies: `relative` ("/"-separated; empty for the root itself) below the
// held root `game` (the command's, which outlives the place), from which each check walks to every
// file it reads. `path` is the folder's full path, for messages, for the programs' own names and
// for the one check that must hand a file to the system by path (the publisher's signature), which
// it does only once a walk found it a regular file of its own and opened it.
struct RuntimePlace {
    const game_folder::GameFolder* game = nullptr;
    std::string relative;
    std::filesystem::path path;
};

// A release file holds 1 to this many bytes.
inline constexpr std::uint64_t max_release_file_size = 65'536;

struct RuntimeReleaseInfo {
    std::string javaVersion;
    // Always "x86_64" ("amd64" in the file reads as it).
    std::string architecture;
    std::string implementorVersion;

    friend bool operator==(const RuntimeReleaseInfo&, const RuntimeReleaseInfo&) = default;
};

// The release file's text: lines separated by LF (a CR before the LF belongs to the separator, a
// final LF ends the last line), each KEY="VALUE" with KEY of A-Z and "_" and VALUE free of double
// quotes, CR and LF; no key twice. JAVA_VERSION ("21" or "21.<...>"), OS_ARCH ("amd64" or
// "x86_64"), IMPLEMENTOR ("Eclipse Adoptium") and IMPLEMENTOR_VERSION must be present; other keys
// are ignored. A malformed file or a missing key is InvalidMetadata; an unexpected value
// UnexpectedRuntime. The size and UTF-8 form are the caller's to check.
std::expected<RuntimeReleaseInfo, JavaRuntimeError> parse_release_text(std::string_view text);

// What the first bytes of a main file say.
enum class HeaderVerdict : std::uint8_t { Accepted, Rejected };

// ELF: the 64-byte file header of an ELF64 little-endian x86-64 object.
HeaderVerdict check_elf_header(std::span<const std::uint8_t, 64> header);
// PE, in two steps: "MZ" and the PE header's offset (e_lfanew at byte 60, little-endian) from the
// first 64 bytes, nullopt when either is wrong (the offset must lie in 64..16,777,216); then the
// 6 bytes at that offset, which must be "PE\0\0" and machine 0x8664.
std::optional<std::uint32_t> pe_header_offset(std::span<const std::uint8_t, 64> header);
HeaderVerdict check_pe_signature(std::span<const std::uint8_t, 6> signature);

// The header check of the main file `name` in a held folder, in the profile's format. Its entry
// missing or unreadable is Folder(Io), a link Folder(UnsafePath); a file that cannot be read
// as far as the check needs (shorter than 64 bytes, or a PE header offset past its end, or not a
// regular file) is Filesystem; a wrong header UnexpectedRuntime.
std::expected<void, JavaRuntimeError> check_main_file_header(const platform::Directory& folder,
                                                             std::string_view name,
                                                             ExecutableFormat format);

// Reads the folder's "release" (its own entry must exist, Folder(Io), and not be a link; a
// folder, another node or a size outside 1..65,536 is InvalidMetadata; invalid UTF-8 is
// Filesystem), parses it, then checks the headers of the profile's main files in order. A folder
// on the way that is missing is Folder(Io), one that is a link or no folder Folder(UnsafePath).
std::expected<RuntimeReleaseInfo, JavaRuntimeError> parse_release_file(
    const RuntimePlace& folder, const RuntimeProfile& profile);

// The required layout: the main files and "release" are regular files (missing, a link that
// leads nowhere, or another kind: InvalidMetadata; a link: Folder(UnsafePath)), and "legal" is a
// real folder (likewise). A link or a file in place of a folder on the way is
// Folder(UnsafePath); a folder that cannot be reached otherwise leaves the file missing.
std::expected<void, JavaRuntimeError> check_runtime_layout(const RuntimePlace& folder,
                                                           const RuntimeProfile& profile);

// The check of one file's publisher signature against a thumbprint text: the system's own
// (platform::verify_publisher_signature) in the program.
using PublisherSignatureCheck = std::function<std::expected<void, platform::SignatureRefusal>(
    const std::filesystem::path& file, std::string_view thumbprint)>;

// The main files of a runtime folder as the publisher check proved them: each opened through the
// folders walked to it (platform::Directory::open_program) before it was proven, and held from
// then on, so that the self-check and the game start these very files whatever their names come
// to stand for meanwhile (on Windows nothing can write, move or delete them, or move a folder
// above them, while they are held).
struct ProvenMainFiles {
    struct Held {
        // As in RuntimeProfile::main_files.
        std::string_view name;
        // Its path is the runtime folder's path joined with `name`.
        platform::HeldProgram program;
    };
    // In the profile's order.
    std::vector<Held> files;

    // The held main file `name`; null when it is none of them.
    const platform::HeldProgram* find(std::string_view name) const;
    // Gives up the held main file `name` (a closed one when it is none of them).
    platform::HeldProgram take(std::string_view name);
};

// The publisher check of every main file, in order, as the profile proves them; the first failure
// is returned and the later files are not looked at. Each file is opened before it is proven and
// the proof is of the open file, which the result holds. In both a link on the way to a file, or
// one in its place that leads anywhere, is Folder(UnsafePath).
// - By signature: an empty thumbprint means the check cannot be made (UnsupportedPlatform); a
//   thumbprint text that does not spell 32 bytes in hexadecimal is PublisherSignature before any
//   file is asked; then each file must be a regular file of its own that opens (else
//   PublisherSignature, without asking) before `check` is asked for its signature: any refusal is
//   PublisherSignature, except that a system without such a check gives UnsupportedPlatform.
// - By pinned copies: each file must have a pin and hold exactly its size and SHA-256, else
//   PublisherSignature (a file that cannot be read cannot be proven either). With no pins at all
//   the check cannot be made: UnsupportedPlatform.
std::expected<ProvenMainFiles, JavaRuntimeError> verify_publisher_trust(
    const RuntimePlace& folder, const ExpectedJavaRuntime& expected,
    const PublisherSignatureCheck& check = platform::verify_publisher_signature);

struct SelfCheckLimits {
    std::chrono::milliseconds deadline{10'000};
    std::chrono::milliseconds poll_interval{20};
    // Kept of each stream, and of both together.
    std::size_t kept_bytes = 65'536;
};

// Whether what a self-check printed proves the expected runtime: standard output, then as much of
// standard error as fits in `kept_bytes` in all, neither truncated nor more than that together,
// valid UTF-8, holding `openjdk version "<version>"` and the full version anywhere.
bool self_check_output_proves(std::string_view output, bool output_truncated,
                              std::string_view error, bool error_truncated,
                              const ExpectedJavaRuntime& expected, std::size_t kept_bytes);

// The variables removed from the environment of every Java process the launcher starts.
inline constexpr std::array<std::string_view, 3> java_option_variables = {
    "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};

// How the self-check's program is run: platform::run_captured. (A test puts in its place one that
// cannot start it, or one that changes the folder before it starts it.)
using SelfCheckRun = std::function<std::expected<platform::CapturedRun, platform::CaptureError>(
    platform::ChildCommand command, const platform::CaptureLimits& limits)>;

// Starts the profile's self-check program, the very file the publisher check proved and holds in
// `proven`, with "-version" in `folder` (walked to from the root and held: a link or a file on the
// way is Folder(UnsafePath), a failure to reach it Folder(Io)), standard input from the null
// device, the launcher's environment without the Java option variables, in a process group of its
// own, and proves its answer. Its own name is its full path. Not held in `proven`, refused by the
// system (no permission to run it, or a file it needs missing), failing to answer or exiting with
// another code than 0: SelfCheckFailed; a read failure of its output: Filesystem; still running,
// or its streams still open, at the deadline: SelfCheckTimeout (it and what it started are ended
// first). A program that could not be started or watched for any other reason (no process, pipe,
// descriptor or memory to be had) was never asked: self_check_not_run.
std::expected<void, JavaRuntimeError> run_self_check(
    const RuntimePlace& folder, const ProvenMainFiles& proven, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits = {}, const SelfCheckRun& run = platform::run_captured);

}  // namespace tamsel::java_runtime
