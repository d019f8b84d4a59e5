// The installer's failure type: managed state and artifact store, update lock and space estimate,
// install transaction and artifact downloads, and the game folder's layout and path-safety
// failures as the installer meets them (distribution/game_folder_access.hpp turns a FolderError
// into one). It never reaches the page itself; the command boundary turns it into a CommandError.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/io_error.hpp"
#include "platform/os_error.hpp"

namespace tamsel::distribution {

using platform::IoError;

class InstallError {
public:
    // The cases in the installer's order; the numbering is part of the error's contract.
    enum class Kind : std::uint8_t {
        UnsafeRoot,
        ReparsePoint,
        NotInManifest,
        SizeMismatch,
        DigestMismatch,
        ArtifactMissing,
        AlreadyRunning,
        Cancelled,
        InsecureUrl,
        UnexpectedResponse,
        ServerUnavailable,
        RouteTimeout,
        DownloadFailed,
        Transport,
        WorkerFailed,
        DiskSpaceUnknown,
        InsufficientDiskSpace,
        RollbackFailed,
        InvalidState,
        Io,
    };
    static constexpr std::size_t kind_count = 20;

    // The longest Retry-After delay the download loop honours.
    static constexpr std::chrono::seconds max_retry_after{30};

    struct ServerUnavailableInfo {
        std::uint16_t status = 0;
        // The server's Retry-After delay, already capped at max_retry_after.
        std::optional<std::chrono::seconds> retry_after;
        friend bool operator==(const ServerUnavailableInfo&,
                               const ServerUnavailableInfo&) = default;
    };

    struct TransportInfo {
        std::string path;
        std::string host;
        std::string reason;
        friend bool operator==(const TransportInfo&, const TransportInfo&) = default;
    };

    static InstallError unsafe_root() { return InstallError(Kind::UnsafeRoot); }
    static InstallError reparse_point() { return InstallError(Kind::ReparsePoint); }
    static InstallError not_in_manifest() { return InstallError(Kind::NotInManifest); }
    static InstallError size_mismatch() { return InstallError(Kind::SizeMismatch); }
    static InstallError digest_mismatch() { return InstallError(Kind::DigestMismatch); }
    static InstallError artifact_missing() { return InstallError(Kind::ArtifactMissing); }
    static InstallError already_running() { return InstallError(Kind::AlreadyRunning); }
    static InstallError cancelled() { return InstallError(Kind::Cancelled); }
    static InstallError insecure_url() { return InstallError(Kind::InsecureUrl); }
    static InstallError unexpected_response() { return InstallError(Kind::UnexpectedResponse); }
    // A retry delay above max_retry_after is capped to it and a negative one counts as zero.
    static InstallError server_unavailable(
        std::uint16_t status, std::optional<std::chrono::seconds> retry_after = std::nullopt);
    static InstallError route_timeout() { return InstallError(Kind::RouteTimeout); }
    static InstallError download_failed() { return InstallError(Kind::DownloadFailed); }
    static InstallError transport(std::string path, std::string host, std::string reason);
    static InstallError worker_failed() { return InstallError(Kind::WorkerFailed); }
    static InstallError disk_space_unknown() { return InstallError(Kind::DiskSpaceUnknown); }
    static InstallError insufficient_disk_space() {
        return InstallError(Kind::InsufficientDiskSpace);
    }
    static InstallError rollback_failed() { return InstallError(Kind::RollbackFailed); }
    static InstallError invalid_state() { return InstallError(Kind::InvalidState); }
    // A file-system failure, held unchanged.
    static InstallError io(IoError error);
    // The calling thread's errno as a file-system failure.
    static InstallError last_os_error() { return io(platform::last_os_error()); }

    // Owns its strings and its held failure: moved freely, copied only on request.
    InstallError(InstallError&&) noexcept = default;
    InstallError& operator=(InstallError&&) noexcept = default;
    InstallError(const InstallError&) = delete;
    InstallError& operator=(const InstallError&) = delete;
    ~InstallError() = default;

    InstallError clone() const;

    Kind kind() const { return kind_; }

    // The payload of the three cases that carry one; null for every other case.
    const ServerUnavailableInfo* server_unavailable_info() const {
        return std::get_if<ServerUnavailableInfo>(&payload_);
    }
    const TransportInfo* transport_info() const { return std::get_if<TransportInfo>(&payload_); }
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

    // Appends the display text ("artifact download failed", ...) to sink.
    void fmt(std::string& sink) const;
    std::string to_string() const;

    friend bool operator==(const InstallError&, const InstallError&) = default;

private:
    using Payload = std::variant<std::monostate, ServerUnavailableInfo, TransportInfo, IoError>;

    // Payloads are built in place: moving a temporary variant trips a false maybe-uninitialized
    // warning of g++ 12 in sanitizer builds.
    explicit InstallError(Kind kind) : kind_(kind) {}
    template <typename T, typename... Args>
    InstallError(Kind kind, std::in_place_type_t<T> type, Args&&... args)
        : kind_(kind), payload_(type, std::forward<Args>(args)...) {}
    struct CloneTag {};
    InstallError(const InstallError& other, CloneTag)
        : kind_(other.kind_), payload_(other.payload_) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace tamsel::distribution
