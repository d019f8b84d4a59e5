/*
 * Gathers the evidence that a runtime folder holds the expected Java build. It reads the release
 * file and the main files' headers, checks the folder's layout, proves the main files by signature
 * or by pinned copy, and finally starts one of them and reads its answer. Files are reached
 * through the held game root, link by link refused, and the publisher check hands back the very
 * files it opened. The self-check starts from that set, so the publisher check must come first.
 * Errors keep apart what was found wrong from what could not be determined.
 */
#include "java_runtime/runtime_verification.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "game_folder/file_proofs.hpp"
#include "java_runtime/folder_access.hpp"
#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/publisher_signature.hpp"

namespace tamsel::java_runtime {

namespace {

namespace stdfs = std::filesystem;
using game_folder::FolderError;
using game_folder::LocatedFile;
using platform::IoErrorKind;

// The lower bound equals the 64 bytes already read when the offset is used, so subtracting the
// header size from the offset cannot wrap. The upper bound limits how much skip() reads through.
constexpr std::uint32_t min_pe_offset = 64;
constexpr std::uint32_t max_pe_offset = 16'777'216;

// Low byte first: the bytes 64 86 give 0x8664. Nothing checks the range here, so the caller must
// make sure that `at + 1` lies within the span.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The bytes are widened to unsigned before shifting; a byte of 0x80 or more shifted by 24 as a
// plain int would not fit its positive range.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Digits and lower-case letters are not part of a key, and because parse_release_text refuses the
// file on its first bad line, a single such key refuses the whole text.
bool is_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// One KEY="VALUE" line; nullopt for any other form.
std::optional<std::pair<std::string_view, std::string_view>> release_line(std::string_view line) {
    // The first "=" ends the key, so a value may contain more of them: A="b=c" gives the key A and
    // the value b=c.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto key = line.substr(0, equals);
    const auto quoted = line.substr(equals + 1);
    // The length test is needed beside the two quote tests: a lone quote character is both the
    // front and the back of the text, and removing two characters from it would wrap the length.
    if (!is_key(key) || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        return std::nullopt;
    }
    const auto value = quoted.substr(1, quoted.size() - 2);
    // There is no escaping in this form, so a quote inside the value refuses the line instead of
    // ending the value early. Line feeds are already gone when parse_release_text calls this, but
    // a stray CR can still be here.
    if (value.find_first_of("\"\r\n") != std::string_view::npos) return std::nullopt;
    return std::pair{key, value};
}

JavaRuntimeError reparse_point() {
    return JavaRuntimeError::folder(FolderError::unsafe_path());
}

// The folder holding the runtime's file `name` ("release", "bin/java"), walked to from the root,
// and the file's name in it.
std::expected<LocatedFile, FolderError> locate(const RuntimePlace& folder, std::string_view name) {
    // `name` may contain folders of its own: for "bin/java" the parent becomes the "bin" folder
    // and the name "java", so later checks look at the entry inside its direct parent.
    return folder.game->locate(relative_in(folder.relative, name));
}

// The own entry of `name` in a held folder, which must exist (Folder(Io)) and not be a link
// (Folder(UnsafePath)).
std::expected<platform::NodeAttributes, JavaRuntimeError> own_entry(
    const platform::Directory& folder, std::string_view name) {
    auto own = folder.own_attributes(name);
    if (!own) return std::unexpected(JavaRuntimeError::folder(FolderError::io_error(own.error())));
    if (own->is_symlink()) return std::unexpected(reparse_point());
    return *own;
}

// Exactly `buffer.size()` bytes from the file's position; an early end is UnexpectedEof.
std::expected<void, IoError> read_exactly(platform::File& file, std::span<std::uint8_t> buffer) {
    // One read may return less than was asked for, for example 40 bytes of a 64-byte header; the
    // span then shrinks to the missing 24 and the loop reads on. An empty buffer succeeds without
    // touching the file.
    while (!buffer.empty()) {
        const auto got = file.read_some(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) {
            return std::unexpected(
                IoError::raised(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        }
        buffer = buffer.subspan(*got);
    }
    return {};
}

// Moves the file's position forward by reading; no seek is needed for one header a PE file holds
// within its first 16 MiB.
std::expected<void, IoError> skip(platform::File& file, std::uint64_t count) {
    // The buffer is no larger than the distance, with a ceiling of 64 KiB. Skipping 150,000 bytes
    // takes reads of 65,536, 65,536 and 18,928. A distance of zero gives an empty buffer and the
    // loop does not run.
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(count, 64 * 1024));
    while (count > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        if (auto read = read_exactly(file, std::span(buffer.data(), take)); !read) return read;
        count -= take;
    }
    return {};
}

}  // namespace

// ---- release file -----------------------------------------------------------------------------

std::expected<RuntimeReleaseInfo, JavaRuntimeError> parse_release_text(std::string_view text) {
    // Keys and values are views into `text`, which avoids copies while parsing; the strings in the
    // returned record are copied so that they can outlive it.
    std::map<std::string_view, std::string_view> values;
    std::string_view rest = text;
    // A final line feed leaves `rest` empty and adds no line. A blank line elsewhere reaches
    // release_line as empty text and refuses the file.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Only a CR that an LF follows belongs to the separator.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const auto pair = release_line(line);
        // emplace() reports false for a key that is already present, so a repeated key is refused
        // and there is no question of which value counts.
        if (!pair || !values.emplace(pair->first, pair->second).second) {
            return std::unexpected(JavaRuntimeError::invalid_metadata());
        }
    }

    const auto find = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    const auto version = find("JAVA_VERSION");
    const auto arch = find("OS_ARCH");
    const auto implementor = find("IMPLEMENTOR");
    const auto implementor_version = find("IMPLEMENTOR_VERSION");
    // A missing key means the file is malformed, whereas a key with an unwanted value, tested
    // below, means a well-formed file of some other runtime. The two get different errors.
    if (!version || !arch || !implementor || !implementor_version) {
        return std::unexpected(JavaRuntimeError::invalid_metadata());
    }
    // The dot matters: "21" and "21.0.11" pass, while "210" and "21-ea" do not. The exact version
    // is compared later by load_active_runtime.
    const bool java_21 = *version == "21" || version->starts_with("21.");
    const bool x86_64 = *arch == "amd64" || *arch == "x86_64";
    if (!java_21 || !x86_64 || *implementor != "Eclipse Adoptium") {
        return std::unexpected(JavaRuntimeError::unexpected_runtime());
    }
    // Both accepted spellings of the architecture become "x86_64" here, so callers have one value
    // to compare with.
    return RuntimeReleaseInfo{
        .javaVersion = std::string(*version),
        .architecture = "x86_64",
        .implementorVersion = std::string(*implementor_version),
    };
}

// ---- headers ----------------------------------------------------------------------------------

HeaderVerdict check_elf_header(std::span<const std::uint8_t, 64> header) {
    // The magic fills bytes 0 to 3, class and byte order follow at 4 and 5, and the machine number
    // stands at 18 and 19, where 3E 00 reads as 62. Reading that number low byte first is right
    // because byte 5 is required to say little-endian.
    constexpr std::uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    constexpr std::uint8_t elf_class_64 = 2;
    constexpr std::uint8_t little_endian = 1;
    constexpr std::uint16_t machine_x86_64 = 62;
    const bool accepted = std::equal(std::begin(magic), std::end(magic), header.begin()) &&
                          header[4] == elf_class_64 && header[5] == little_endian &&
                          le16(header, 18) == machine_x86_64;
    return accepted ? HeaderVerdict::Accepted : HeaderVerdict::Rejected;
}

std::optional<std::uint32_t> pe_header_offset(std::span<const std::uint8_t, 64> header) {
    if (header[0] != 'M' || header[1] != 'Z') return std::nullopt;
    // The four bytes at 60 to 63, the last of the header, say where the PE signature starts: 08 01
    // 00 00 gives 264.
    const auto offset = le32(header, 60);
    if (offset < min_pe_offset || offset > max_pe_offset) return std::nullopt;
    return offset;
}

// Expects the six bytes found at the offset from pe_header_offset: 50 45 00 00 for the signature,
// then 64 86 for the machine.
HeaderVerdict check_pe_signature(std::span<const std::uint8_t, 6> signature) {
    constexpr std::uint16_t machine_amd64 = 0x8664;
    const bool accepted = signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 &&
                          signature[3] == 0 && le16(signature, 4) == machine_amd64;
    return accepted ? HeaderVerdict::Accepted : HeaderVerdict::Rejected;
}

std::expected<void, JavaRuntimeError> check_main_file_header(const platform::Directory& folder,
                                                             std::string_view name,
                                                             ExecutableFormat format) {
    // The entry is examined before the file is opened, so a link or a missing file gets the folder
    // error from own_entry instead of whatever opening it would report.
    if (auto entry = own_entry(folder, name); !entry) {
        return std::unexpected(std::move(entry.error()));
    }
    auto opened = folder.open_regular_file(name, platform::FileAccess::Read);
    if (!opened) return std::unexpected(JavaRuntimeError::filesystem(opened.error()));
    // Both formats need these 64 bytes. A shorter file ends in UnexpectedEof and is reported as a
    // Filesystem error, not as an unexpected runtime.
    std::array<std::uint8_t, 64> header{};
    if (auto read = read_exactly(*opened, header); !read) {
        return std::unexpected(JavaRuntimeError::filesystem(read.error()));
    }
    if (format == ExecutableFormat::ElfX86_64) {
        if (check_elf_header(header) != HeaderVerdict::Accepted) {
            return std::unexpected(JavaRuntimeError::unexpected_runtime());
        }
        return {};
    }
    const auto offset = pe_header_offset(header);
    if (!offset) return std::unexpected(JavaRuntimeError::unexpected_runtime());
    std::array<std::uint8_t, 6> signature{};
    // The file now stands at byte 64, so the distance is counted from there: for an offset of 264,
    // 200 bytes are passed over and the signature is read next.
    if (auto moved = skip(*opened, *offset - header.size()); !moved) {
        return std::unexpected(JavaRuntimeError::filesystem(moved.error()));
    }
    if (auto read = read_exactly(*opened, signature); !read) {
        return std::unexpected(JavaRuntimeError::filesystem(read.error()));
    }
    if (check_pe_signature(signature) != HeaderVerdict::Accepted) {
        return std::unexpected(JavaRuntimeError::unexpected_runtime());
    }
    return {};
}

std::expected<RuntimeReleaseInfo, JavaRuntimeError> parse_release_file(
    const RuntimePlace& folder, const RuntimeProfile& profile) {
    // The release text is read and parsed before the main files are looked at, so a wrong release
    // file decides the error even when a main file is bad too.
    auto place = locate(folder, release_file_name);
    if (!place) return std::unexpected(folder_failure(std::move(place.error())));
    const platform::Directory& held = place->parent.folder();
    auto own = own_entry(held, place->name);
    if (!own) return std::unexpected(std::move(own.error()));
    // Only a regular file is ever opened (a FIFO would block the read).
    if (!own->is_regular() || own->size < 1 || own->size > max_release_file_size) {
        return std::unexpected(JavaRuntimeError::invalid_metadata());
    }
    // The limit is applied again while reading, because the file may have grown since its
    // attributes were taken; for the same reason the text is tested for emptiness afterwards.
    auto text = platform::read_file_limited_in(held, place->name, max_release_file_size);
    if (!text) {
        if (text.error().too_large()) return std::unexpected(JavaRuntimeError::invalid_metadata());
        return std::unexpected(JavaRuntimeError::filesystem(text.error().io));
    }
    if (text->empty()) return std::unexpected(JavaRuntimeError::invalid_metadata());
    // Text that is not UTF-8 is reported as a read failure with InvalidData, unlike the other
    // faults of content here, which are InvalidMetadata.
    if (!core::is_valid_utf8(*text)) {
        return std::unexpected(JavaRuntimeError::filesystem(
            IoError::raised(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
    }
    auto release = parse_release_text(*text);
    if (!release) return release;
    // The profile's order decides which fault is reported when several main files are bad. These
    // headers show the format alone; where the files come from is left to verify_publisher_trust.
    for (const auto main_file : profile.main_files) {
        auto file = locate(folder, main_file);
        if (!file) return std::unexpected(folder_failure(std::move(file.error())));
        if (auto checked =
                check_main_file_header(file->parent.folder(), file->name, profile.format);
            !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    return release;
}

// ---- layout -----------------------------------------------------------------------------------

namespace {

// The node type of the runtime's entry `name`: a link that leads somewhere is
// Folder(UnsafePath), as is a link or a file in place of a folder on the way; an entry that is
// not there (a link that leads nowhere included) or cannot be reached is nullopt.
std::expected<std::optional<platform::NodeType>, JavaRuntimeError> layout_entry(
    const RuntimePlace& folder, std::string_view name) {
    auto place = locate(folder, name);
    if (!place) {
        if (place.error().is_unsafe_path()) return std::unexpected(reparse_point());
        return std::nullopt;
    }
    const platform::Directory& held = place->parent.folder();
    const auto own = held.own_attributes(place->name);
    if (!own) return std::nullopt;
    if (own->is_symlink()) {
        // The target is looked up just to tell a dangling link from a live one: the first counts
        // as absent, the second is refused as a link.
        if (!held.target_attributes(place->name)) return std::nullopt;
        return std::unexpected(reparse_point());
    }
    return own->type;
}

}  // namespace

std::expected<void, JavaRuntimeError> check_runtime_layout(const RuntimePlace& folder,
                                                           const RuntimeProfile& profile) {
    // Looks at names and node types, not at contents. Main files come first, then the release file
    // and the "legal" folder, and the first mismatch ends the check.
    std::vector<std::pair<std::string_view, platform::NodeType>> entries;
    for (const auto main_file : profile.main_files) {
        entries.emplace_back(main_file, platform::NodeType::Regular);
    }
    entries.emplace_back(release_file_name, platform::NodeType::Regular);
    entries.emplace_back(legal_folder_name, platform::NodeType::Directory);
    for (const auto& [name, type] : entries) {
        auto found = layout_entry(folder, name);
        if (!found) return std::unexpected(std::move(found.error()));
        // `*found` is itself optional, and an empty one differs from every type, so a missing
        // entry is refused by the same comparison as one of the wrong type.
        if (*found != type) return std::unexpected(JavaRuntimeError::invalid_metadata());
    }
    return {};
}

// ---- publisher trust --------------------------------------------------------------------------

namespace {

// A main file walked to, found a regular file of its own and opened: only then is it proven, and
// the open file is what the proof is of. A link on the way, or one in its place that leads
// anywhere, is Folder(UnsafePath); anything else that is not such a file cannot be proven
// (PublisherSignature).
std::expected<platform::HeldProgram, JavaRuntimeError> open_main_file(const RuntimePlace& folder,
                                                                      std::string_view main_file) {
    auto place = locate(folder, main_file);
    if (!place) {
        if (place.error().is_unsafe_path()) return std::unexpected(reparse_point());
        return std::unexpected(JavaRuntimeError::publisher_signature());
    }
    const platform::Directory& held = place->parent.folder();
    const auto own = held.own_attributes(place->name);
    if (!own) return std::unexpected(JavaRuntimeError::publisher_signature());
    // A link that leads nowhere is as good as no file.
    if (own->is_symlink() && held.target_attributes(place->name)) {
        return std::unexpected(reparse_point());
    }
    // A dangling link also ends here, since its own type is not a regular file. Testing the type
    // before opening keeps special files such as pipes from being opened.
    if (!own->is_regular()) return std::unexpected(JavaRuntimeError::publisher_signature());
    auto file = held.open_program(place->name);
    if (!file) {
        // Swapped for a link since it was looked at.
        if (file.error().kind == IoErrorKind::FilesystemLoop) {
            return std::unexpected(reparse_point());
        }
        return std::unexpected(JavaRuntimeError::publisher_signature());
    }
    // The path and the open file travel together: the signature check asks by path, while the
    // pinned-copy check reads the open file.
    return platform::HeldProgram{folder.path / main_file, std::move(*file)};
}

std::expected<ProvenMainFiles, JavaRuntimeError> verify_signatures(
    const RuntimePlace& folder, const ExpectedJavaRuntime& expected,
    const PublisherSignatureCheck& check) {
    const std::string_view thumbprint = expected.publisherThumbprint;
    // No thumbprint at all means the build has nothing to compare with, which is reported as
    // unsupported; one that cannot be parsed is reported as a failed proof.
    if (thumbprint.empty()) return std::unexpected(JavaRuntimeError::unsupported_platform());
    if (!platform::parse_certificate_thumbprint(thumbprint)) {
        return std::unexpected(JavaRuntimeError::publisher_signature());
    }
    ProvenMainFiles proven;
    for (const auto main_file : expected.profile->main_files) {
        auto opened = open_main_file(folder, main_file);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // Asked by its path while it is held open, which on Windows keeps that path its own.
        const auto signed_file = check(opened->path, thumbprint);
        // A check the system could not offer says nothing about the file, so it becomes an
        // unsupported platform. The other refusals count against the file.
        if (!signed_file) {
            if (signed_file.error().kind == platform::SignatureRefusal::Kind::Unavailable) {
                return std::unexpected(JavaRuntimeError::unsupported_platform());
            }
            return std::unexpected(JavaRuntimeError::publisher_signature());
        }
        // The file stays open in the result. If a later main file fails, the early return drops
        // the whole set, so callers do not see a partly proven runtime.
        proven.files.push_back({main_file, std::move(*opened)});
    }
    return proven;
}

std::expected<ProvenMainFiles, JavaRuntimeError> verify_pinned_copies(
    const RuntimePlace& folder, const ExpectedJavaRuntime& expected) {
    // Without this test an empty table would be reported as a missing pin, which blames the
    // runtime for something the build lacks.
    if (expected.pins.empty()) return std::unexpected(JavaRuntimeError::unsupported_platform());
    ProvenMainFiles proven;
    for (const auto main_file : expected.profile->main_files) {
        // Paths are compared as text, so a pin must be spelled exactly as in the profile:
        // "bin/java" matches, "Bin/java" does not. Pins for other files are ignored.
        const auto pin = std::find_if(expected.pins.begin(), expected.pins.end(),
                                      [&](const PinnedFile& p) { return p.path == main_file; });
        // A main file without a pin fails the check instead of being passed over; otherwise a
        // short table would let an unproven file into the set.
        if (pin == expected.pins.end()) {
            return std::unexpected(JavaRuntimeError::publisher_signature());
        }
        auto opened = open_main_file(folder, main_file);
        if (!opened) return std::unexpected(std::move(opened.error()));
        const auto matches = game_folder::verify_open_file(opened->file, pin->size, pin->sha256);
        // An error while reading and a clear mismatch end the same way, since neither proves the
        // copy.
        if (!matches || !*matches) return std::unexpected(JavaRuntimeError::publisher_signature());
        proven.files.push_back({main_file, std::move(*opened)});
    }
    return proven;
}

}  // namespace

// The pointer leads into `files`, so it is good while this object lives and its list is unchanged.
// Null means that no main file has the name.
const platform::HeldProgram* ProvenMainFiles::find(std::string_view name) const {
    for (const auto& held : files) {
        if (held.name == name) return &held.program;
    }
    return nullptr;
}

// The entry stays in the list with its program moved out, so a program can be taken once and
// find() must not be relied on for it afterwards. An unknown name gives a default program, which
// load_active_runtime recognises by its file not being open.
platform::HeldProgram ProvenMainFiles::take(std::string_view name) {
    for (auto& held : files) {
        if (held.name == name) return std::move(held.program);
    }
    return {};
}

std::expected<ProvenMainFiles, JavaRuntimeError> verify_publisher_trust(
    const RuntimePlace& folder, const ExpectedJavaRuntime& expected,
    const PublisherSignatureCheck& check) {
    switch (expected.profile->publisher_proof) {
        case PublisherProof::Signature:
            return verify_signatures(folder, expected, check);
        case PublisherProof::PinnedCopies:
            return verify_pinned_copies(folder, expected);
    }
    // Reached if the profile holds a value outside the two enumerators; such a value proves
    // nothing and is refused.
    return std::unexpected(JavaRuntimeError::unsupported_platform());
}

// ---- self-check -------------------------------------------------------------------------------

bool self_check_output_proves(std::string_view output, bool output_truncated,
                              std::string_view error, bool error_truncated,
                              const ExpectedJavaRuntime& expected, std::size_t kept_bytes) {
    // `kept_bytes` limits the two streams together. The subtraction cannot wrap because the
    // output's size was compared first: with a limit of 100 and 60 bytes of output, 50 bytes of
    // error text exceed the remaining 40.
    if (output_truncated || error_truncated || output.size() > kept_bytes ||
        error.size() > kept_bytes - output.size()) {
        return false;
    }
    // Java writes its "-version" answer to the error stream, so both streams are searched as one
    // text. They are joined without a separator, output first.
    std::string combined(output);
    combined += error;
    if (!core::is_valid_utf8(combined)) return false;
    // The closing quote makes the match exact: a search for version "21.0.1" does not find it in a
    // line that says "21.0.11".
    const std::string version_line = "openjdk version \"" + expected.version + "\"";
    return combined.find(version_line) != std::string::npos &&
           combined.find(expected.fullVersion) != std::string::npos;
}

namespace {

// Whether a start that failed was the system's refusal of the program itself (it may not be run,
// or a file it needs is missing): that says the runtime cannot answer. Any other failure (no
// process, pipe, descriptor or memory to be had) says nothing of it.
bool refuses_program(const IoError& error) {
    return error.kind == IoErrorKind::PermissionDenied || error.kind == IoErrorKind::NotFound;
}

}  // namespace

std::expected<void, JavaRuntimeError> run_self_check(const RuntimePlace& folder,
                                                     const ProvenMainFiles& proven,
                                                     const ExpectedJavaRuntime& expected,
                                                     const SelfCheckLimits& limits,
                                                     const SelfCheckRun& run) {
    // Only a program the publisher check proved, and still holds, is ever started.
    const auto* program = proven.find(expected.profile->self_check_executable);
    if (program == nullptr || !program->file.is_open()) {
        return std::unexpected(JavaRuntimeError::self_check_failed());
    }
    // The command below holds pointers to this walked folder and to the proven program's file, so
    // both must stay alive until `run` returns.
    auto working = folder.game->walk(folder.relative);
    if (!working) return std::unexpected(folder_failure(std::move(working.error())));
    // Its own name, as a program started by its full path would have it.
    std::error_code absolute_error;
    const auto name = stdfs::absolute(program->path, absolute_error);
    if (absolute_error) return std::unexpected(JavaRuntimeError::self_check_not_run());

    platform::ChildCommand command;
    command.program = name;
    // The open file goes along with the path, so the runner has the file that was proven and need
    // not rely on the name still leading to it.
    command.program_file = &program->file;
    command.arguments = {"-version"};
    command.working_directory = folder.path;
    command.working_folder = &working->folder();
    // The listed variables are taken out of the child's environment, so that options set for Java
    // by the user's session do not shape the answer.
    command.removed_environment.assign(java_option_variables.begin(), java_option_variables.end());
    platform::CaptureLimits capture;
    capture.deadline = limits.deadline;
    capture.poll_interval = limits.poll_interval;
    // This is the limit for one stream, whereas self_check_output_proves applies the same number
    // to both together. Two streams that each fit can therefore still be refused.
    capture.kept_per_stream = limits.kept_bytes;

    auto ran = run(std::move(command), capture);
    if (!ran) {
        // A failed read keeps its I/O error. A failed start counts against the runtime if
        // refuses_program says so; the remaining cases leave the switch and are reported as not
        // run.
        switch (ran.error().kind) {
            case platform::CaptureError::Kind::Read:
                return std::unexpected(JavaRuntimeError::filesystem(ran.error().io));
            case platform::CaptureError::Kind::Start:
                if (refuses_program(ran.error().io)) {
                    return std::unexpected(JavaRuntimeError::self_check_failed());
                }
                break;
            case platform::CaptureError::Kind::Wait:
                break;
        }
        // Like a self-check that ran out of time: nothing was proven either way.
        return std::unexpected(JavaRuntimeError::self_check_not_run());
    }
    // Tested before the exit status, so that a run that was cut off is reported as a timeout and
    // not as a wrong answer.
    if (ran->outcome == platform::CapturedRun::Outcome::TimedOut) {
        return std::unexpected(JavaRuntimeError::self_check_timeout());
    }
    // A zero status alone is not enough; the text that follows must also name the expected version
    // and build.
    if (ran->status != 0) return std::unexpected(JavaRuntimeError::self_check_failed());
    if (!self_check_output_proves(ran->output.bytes, ran->output.truncated, ran->error.bytes,
                                  ran->error.truncated, expected, limits.kept_bytes)) {
        return std::unexpected(JavaRuntimeError::self_check_failed());
    }
    return {};
}

}  // namespace tamsel::java_runtime
