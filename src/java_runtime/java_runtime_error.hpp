// The failure type of the Java runtime manager: store, extraction, verification and installation
// of the pinned runtime. One case wraps a failure of the game directory's building blocks (its
// path-safety and disk-space checks) unchanged, another an installer error (the artifact store's
// lookup of the runtime's archive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "distribution/install_error.hpp"
#include "game_folder/folder_error.hpp"
#include "platform/io_error.hpp"
#include "platform/os_error.hpp"

namespace tamsel::java_runtime {

using distribution::InstallError;
using game_folder::FolderError;
using platform::IoError;

// A failure of the ZIP reader: its own error number (ZIP_ER_*) and its description.
struct ArchiveError {
    int code = 0;
    std::string message;
    friend bool operator==(const ArchiveError&, const ArchiveError&) = default;
};

class JavaRuntimeError {
public:
    // Declaration order is part of the contract.
    enum class Kind : std::uint8_t {
        Install,
        InvalidRuntimeId,
        ArchiveNotVerified,
        ArchiveInvalid,
        ArchiveLimits,
        UnsafePath,
        AlreadyExists,
        InvalidMetadata,
        UnexpectedRuntime,
        PublisherSignature,
        SelfCheckTimeout,
        SelfCheckFailed,
        UnsupportedPlatform,
        Filesystem,
        ArchiveOperation,
        Folder,
    };
    static constexpr std::size_t kind_count = 16;

    // An installer error: the artifact store's lookup of the runtime's archive.
    static JavaRuntimeError install(InstallError error);
    // A path-safety, disk-space or file-system failure of the game directory's checks, walks and
    // extraction.
    static JavaRuntimeError folder(FolderError error);
    static JavaRuntimeError invalid_runtime_id() {
        return JavaRuntimeError(Kind::InvalidRuntimeId);
    }
    static JavaRuntimeError archive_not_verified() {
        return JavaRuntimeError(Kind::ArchiveNotVerified);
    }
    static JavaRuntimeError archive_invalid() { return JavaRuntimeError(Kind::ArchiveInvalid); }
    static JavaRuntimeError archive_limits() { return JavaRuntimeError(Kind::ArchiveLimits); }
    static JavaRuntimeError unsafe_path() { return JavaRuntimeError(Kind::UnsafePath); }
    static JavaRuntimeError already_exists() { return JavaRuntimeError(Kind::AlreadyExists); }
    static JavaRuntimeError invalid_metadata() { return JavaRuntimeError(Kind::InvalidMetadata); }
    static JavaRuntimeError unexpected_runtime() {
        return JavaRuntimeError(Kind::UnexpectedRuntime);
    }
    static JavaRuntimeError publisher_signature() {
        return JavaRuntimeError(Kind::PublisherSignature);
    }
    static JavaRuntimeError self_check_timeout() {
        return JavaRuntimeError(Kind::SelfCheckTimeout);
    }
    static JavaRuntimeError self_check_failed() { return JavaRuntimeError(Kind::SelfCheckFailed); }
    // A self-check whose program could not be started or watched for want of what the system
    // gives (a process, a pipe, memory): it reads as a failed self-check (SelfCheckFailed, its
    // text), but it proved nothing of the runtime.
    static JavaRuntimeError self_check_not_run();
    static JavaRuntimeError unsupported_platform() {
        return JavaRuntimeError(Kind::UnsupportedPlatform);
    }
    static JavaRuntimeError filesystem(IoError error);
    // The calling thread's errno as a file-system failure.
    static JavaRuntimeError last_os_error() { return filesystem(platform::last_os_error()); }
    static JavaRuntimeError archive_operation(ArchiveError error);

    // Move-only, like the installer error it may hold.
    JavaRuntimeError(JavaRuntimeError&&) noexcept = default;
    JavaRuntimeError& operator=(JavaRuntimeError&&) noexcept = default;
    JavaRuntimeError(const JavaRuntimeError&) = delete;
    JavaRuntimeError& operator=(const JavaRuntimeError&) = delete;
    ~JavaRuntimeError() = default;

    JavaRuntimeError clone() const;

    Kind kind() const { return kind_; }
    // Whether this is a self-check that never ran (self_check_not_run).
    bool self_check_never_ran() const { return never_ran_; }

    // The held value of the four wrapping cases; null for every other case.
    const InstallError* install_error() const { return std::get_if<InstallError>(&payload_); }
    const FolderError* folder_error() const { return std::get_if<FolderError>(&payload_); }
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
    const ArchiveError* archive_error() const { return std::get_if<ArchiveError>(&payload_); }

    // Gives up the wrapped installer error of an Install case, for conversions that consume this
    // value; nothing for every other case.
    std::optional<InstallError> take_install_error() &&;
    // Gives up the wrapped folder error of a Folder case; nothing for every other case.
    std::optional<FolderError> take_folder_error() &&;

    // Appends the display text to sink: the held error's own text for Install and Folder, else
    // the case's fixed text (no payload is shown).
    void fmt(std::string& sink) const;
    std::string to_string() const;

    friend bool operator==(const JavaRuntimeError&, const JavaRuntimeError&) = default;

private:
    using Payload = std::variant<std::monostate, InstallError, IoError, ArchiveError, FolderError>;

    // Payloads are built in place, as in InstallError.
    explicit JavaRuntimeError(Kind kind) : kind_(kind) {}
    template <typename T, typename... Args>
    JavaRuntimeError(Kind kind, std::in_place_type_t<T> type, Args&&... args)
        : kind_(kind), payload_(type, std::forward<Args>(args)...) {}

    Kind kind_;
    Payload payload_;
    bool never_ran_ = false;
};

}  // namespace tamsel::java_runtime
