/*
 * Builds, copies and prints the runtime's failure value. Factories pair each wrapping kind with
 * its payload type, so the accessors, which look only at the payload, agree with kind(). Cloning
 * goes back through those factories, and display text comes from the held error or from a table
 * indexed by kind.
 */
#include "java_runtime/java_runtime_error.hpp"

#include <array>
#include <string_view>

namespace tamsel::java_runtime {

namespace {

// Indexed by Kind; Install and Folder have no text of their own.
constexpr std::array<std::string_view, JavaRuntimeError::kind_count> fixed_texts{
    "",
    "Java runtime identifier is invalid",
    "Java archive is not a verified Java artifact",
    "Java archive is invalid or unsupported",
    "Java archive exceeds extraction limits",
    "Java archive contains an unsafe path or node",
    "Java runtime already exists",
    "Java runtime metadata is invalid",
    "Java runtime is not Windows x64 Java 21 Temurin",
    "Java runtime publisher signature is missing, untrusted, or unexpected",
    "Java runtime self-check timed out",
    "Java runtime self-check failed",
    "Java runtime verification is unsupported on this platform",
    "Java runtime filesystem operation failed",
    "Java archive operation failed",
    "",
};

// Folder must stay the last kind: 15 + 1 = 16. A text left out is not caught here, since the array
// would just end in an empty one.
static_assert(static_cast<std::size_t>(JavaRuntimeError::Kind::Folder) + 1 ==
              JavaRuntimeError::kind_count);

}  // namespace

JavaRuntimeError JavaRuntimeError::install(InstallError error) {
    return JavaRuntimeError(Kind::Install, std::in_place_type<InstallError>, std::move(error));
}

JavaRuntimeError JavaRuntimeError::folder(FolderError error) {
    return JavaRuntimeError(Kind::Folder, std::in_place_type<FolderError>, std::move(error));
}

JavaRuntimeError JavaRuntimeError::filesystem(IoError error) {
    return JavaRuntimeError(Kind::Filesystem, std::in_place_type<IoError>, std::move(error));
}

// The flag takes part in the defaulted comparison, so this value differs from self_check_failed()
// despite the same kind and text.
JavaRuntimeError JavaRuntimeError::self_check_not_run() {
    JavaRuntimeError error(Kind::SelfCheckFailed);
    error.never_ran_ = true;
    return error;
}

JavaRuntimeError JavaRuntimeError::archive_operation(ArchiveError error) {
    return JavaRuntimeError(Kind::ArchiveOperation, std::in_place_type<ArchiveError>,
                            std::move(error));
}

// InstallError is move-only and needs its own clone; the other payloads are copied.
JavaRuntimeError JavaRuntimeError::clone() const {
    if (const auto* held = install_error()) return install(held->clone());
    if (const auto* held = io_error()) return filesystem(*held);
    if (const auto* held = archive_error()) return archive_operation(*held);
    if (const auto* held = folder_error()) return folder(*held);
    // Must come before the plain rebuild from kind_, which would drop the flag.
    if (never_ran_) return self_check_not_run();
    return JavaRuntimeError(kind_);
}

// The kind and the emptied payload stay behind, so install_error() is still non-null afterwards.
std::optional<InstallError> JavaRuntimeError::take_install_error() && {
    if (auto* held = std::get_if<InstallError>(&payload_)) return std::move(*held);
    return std::nullopt;
}

std::optional<FolderError> JavaRuntimeError::take_folder_error() && {
    if (auto* held = std::get_if<FolderError>(&payload_)) return std::move(*held);
    return std::nullopt;
}

void JavaRuntimeError::fmt(std::string& sink) const {
    if (const auto* held = install_error()) {
        held->fmt(sink);
        return;
    }
    if (const auto* held = folder_error()) {
        held->fmt(sink);
        return;
    }
    // Install and Folder have returned by now, so their empty texts are not used; Filesystem, for
    // example, reads entry 13.
    const auto index = static_cast<std::size_t>(kind_);
    sink += index < fixed_texts.size() ? fixed_texts[index] : "Java runtime operation failed";
}

std::string JavaRuntimeError::to_string() const {
    std::string text;
    fmt(text);
    return text;
}

}  // namespace tamsel::java_runtime
