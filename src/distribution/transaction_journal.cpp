#include "distribution/transaction_journal.hpp"

#include <algorithm>
#include <utility>

#include "core/json_writer.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::distribution {

namespace {

namespace stdfs = std::filesystem;
using errors::IoErrorKind;

constexpr std::size_t transaction_id_length = 32;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// At most limit + 1 bytes of an open file, so an oversized journal never fills memory.
std::expected<std::string, InstallError> read_bounded(platform::File& file, std::uint64_t length) {
    const std::uint64_t wanted = transaction_journal_max_bytes + 1;
    std::string text(static_cast<std::size_t>(std::min(length + 1, wanted)), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() >= wanted) break;
            text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, text.size() * 2)));
        }
        const auto got = file.read_some(
            std::span(reinterpret_cast<std::uint8_t*>(text.data()) + filled, text.size() - filled));
        // A journal that cannot be read is as unusable as a malformed one.
        if (!got) return std::unexpected(InstallError::invalid_state());
        if (*got == 0) break;
        filled += *got;
    }
    if (filled > transaction_journal_max_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }
    text.resize(filled);
    return text;
}

}  // namespace

bool is_transaction_id(std::string_view id) {
    return id.size() == transaction_id_length && std::ranges::all_of(id, is_hex_digit);
}

stdfs::path transaction_journal_path(const stdfs::path& managed_dir) {
    return managed_dir / transaction_journal_file_name;
}

stdfs::path transaction_rollback_folder(const stdfs::path& managed_dir, std::string_view id) {
    return managed_dir / rollback_folder_name / platform::path_from_utf8(id);
}

stdfs::path transaction_backup_folder(const stdfs::path& managed_dir, std::string_view id) {
    return transaction_rollback_folder(managed_dir, id) / backup_folder_name;
}

std::expected<std::string, InstallError> serialize_transaction(
    const InstallTransaction& transaction) {
    auto text = core::write_json_compact(transaction);
    if (!text) return std::unexpected(InstallError::invalid_state());
    return std::move(*text);
}

std::expected<InstallTransaction, InstallError> parse_transaction(std::string_view text) {
    auto transaction = core::read_record<InstallTransaction>(text);
    if (!transaction || transaction->schema != install_transaction_schema ||
        !is_transaction_id(transaction->id)) {
        return std::unexpected(InstallError::invalid_state());
    }
    return std::move(*transaction);
}

std::expected<std::optional<InstallTransaction>, InstallError> read_transaction_journal(
    const stdfs::path& managed_dir) {
    const auto path = transaction_journal_path(managed_dir);
    // Nothing to recover.
    if (!platform::target_attributes(path)) return std::nullopt;

    const auto own = platform::own_attributes(path);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    // A link, a folder, a FIFO or a device is never read as the journal.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());
    if (own->size > transaction_journal_max_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }

    auto file = platform::open_regular_file(path, platform::FileAccess::Read);
    if (!file) {
        const auto kind = file.error().kind;
        // Swapped for a link or another node since the check.
        if (kind == IoErrorKind::FilesystemLoop || kind == IoErrorKind::IsADirectory ||
            kind == IoErrorKind::InvalidInput) {
            return std::unexpected(InstallError::reparse_point());
        }
        return std::unexpected(InstallError::io(file.error()));
    }
    auto text = read_bounded(*file, own->size);
    if (!text) return std::unexpected(std::move(text.error()));
    auto transaction = parse_transaction(*text);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    return std::optional<InstallTransaction>(std::move(*transaction));
}

std::expected<void, InstallError> write_transaction_journal(TransactionFs& fs,
                                                            const stdfs::path& managed_dir,
                                                            const InstallTransaction& transaction) {
    auto text = serialize_transaction(transaction);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = replace_file_with_bytes(fs, transaction_journal_path(managed_dir), *text);
        !written) {
        return std::unexpected(InstallError::io(std::move(written.error())));
    }
    return {};
}

}  // namespace tamsel::distribution
