#include "self_update/update_install.hpp"

#include <system_error>
#include <utility>

#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::self_update {
namespace {

using Kind = UpdateInstallError::Kind;

std::unexpected<UpdateInstallError> io_failure(platform::IoError io) {
    UpdateInstallError error;
    error.kind = Kind::Io;
    error.io = std::move(io);
    return std::unexpected(std::move(error));
}

// The permission bits the new executable gets, or the reason the path cannot take it.
std::expected<std::uint32_t, UpdateInstallError> new_file_mode(
    const std::filesystem::path& executable) {
    auto attributes = platform::own_attributes(executable);
    if (!attributes) {
        if (attributes.error().kind == platform::IoErrorKind::NotFound) {
            return default_executable_mode;
        }
        return io_failure(std::move(attributes.error()));
    }
    // Renaming over a link would replace the link and leave the launcher it points to as it was.
    if (!attributes->is_regular()) {
        UpdateInstallError error;
        error.kind = Kind::InvalidTarget;
        return std::unexpected(std::move(error));
    }
    // Special bits are dropped: a downloaded file never inherits setuid or setgid.
    const std::uint32_t mode = attributes->permissions & 0777;
    if ((mode & 0111) == 0) return default_executable_mode;
    return mode;
}

}  // namespace

std::string UpdateInstallError::to_string() const {
    switch (kind) {
        case Kind::TooLarge:
            return "update package is too large";
        case Kind::Refused:
            return std::string(self_update::to_string(refusal));
        case Kind::InvalidTarget:
            return "launcher executable is not a regular file";
        case Kind::Io: {
            std::string text = "update install failed: ";
            text += platform::to_string(io.kind);
            if (!io.message.empty()) {
                text += " (";
                text += io.message;
                text += ')';
            }
            return text;
        }
    }
    return "update install failed";
}

std::expected<void, UpdateInstallError> install_update(const std::filesystem::path& executable,
                                                       std::span<const std::uint8_t> package,
                                                       const MinisignPublicKey& public_key,
                                                       const MinisignSignature& signature) {
    if (package.size() > max_update_package_size) {
        UpdateInstallError error;
        error.kind = Kind::TooLarge;
        return std::unexpected(std::move(error));
    }
    if (auto verified = verify_minisign(public_key, signature, package); !verified) {
        UpdateInstallError error;
        error.kind = Kind::Refused;
        error.refusal = verified.error();
        return std::unexpected(std::move(error));
    }

    auto mode = new_file_mode(executable);
    if (!mode) return std::unexpected(std::move(mode.error()));

    // An unfinished writer removes its temporary file when it goes out of scope.
    auto writer = platform::AtomicFileWriter::open(executable);
    if (!writer) return io_failure(std::move(writer.error()));
    if (auto written = writer->file().write_all(package); !written) {
        return io_failure(std::move(written.error()));
    }
    if (auto changed = writer->file().set_permissions(*mode); !changed) {
        return io_failure(std::move(changed.error()));
    }
    if (auto committed = writer->commit(); !committed) {
        // A failed commit leaves the temporary file behind; it must not outlive the attempt.
        (void)platform::remove_file(writer->temporary_path());
        return io_failure(std::move(committed.error()));
    }
    return {};
}

}  // namespace tamsel::self_update
