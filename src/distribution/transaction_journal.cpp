/*
 * Names, writes, measures and reads back the journal of an install transaction, kept as one
 * compact JSON text in the managed folder. A write replaces the whole file through TransactionFs,
 * from a single serialized text or from JournalPieces, which keeps the previous state's text ready
 * and has only the parts around it built for each write. A read accepts only a regular file within
 * the size limit, whose schema and id parse_transaction then checks. The size functions add up the
 * text's length from its parts, so they and JournalPieces depend on the exact form the JSON writer
 * produces.
 */
#include "distribution/transaction_journal.hpp"

#include <algorithm>
#include <utility>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "game_folder/managed_layout.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

using game_folder::join_relative;
using game_folder::ManagedLayout;

namespace {

namespace stdfs = std::filesystem;
using platform::IoErrorKind;

constexpr std::size_t transaction_id_length = 32;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// An id that passes holds no "/" or ".", so it stays a single folder name when the rollback paths
// are built from it. Both letter cases pass and neither is normalized, so the same digits in
// another case make a different name.
bool is_transaction_id(std::string_view id) {
    return id.size() == transaction_id_length && std::ranges::all_of(id, is_hex_digit);
}

// The id is joined in as given; checking it with is_transaction_id is up to the caller.
std::string transaction_rollback_relative(std::string_view id) {
    std::string relative(rollback_folder_name);
    relative += '/';
    relative += id;
    return relative;
}

// With the client path "mods/a.jar" the result is the rollback folder's path, "/",
// backup_folder_name and "/mods/a.jar". An empty client path gives the backup folder itself,
// without a trailing "/".
std::string transaction_backup_relative(std::string_view id, std::string_view client_path) {
    std::string relative = transaction_rollback_relative(id);
    relative += '/';
    relative += backup_folder_name;
    if (!client_path.empty()) {
        relative += '/';
        relative += client_path;
    }
    return relative;
}

stdfs::path transaction_journal_path(const stdfs::path& managed_dir) {
    return managed_dir / transaction_journal_file_name;
}

stdfs::path transaction_rollback_folder(const stdfs::path& managed_dir, std::string_view id) {
    return join_relative(managed_dir, transaction_rollback_relative(id));
}

stdfs::path transaction_backup_folder(const stdfs::path& managed_dir, std::string_view id) {
    return join_relative(managed_dir, transaction_backup_relative(id));
}

// A record the JSON writer refuses is an invalid state, not an I/O failure: the disk has not been
// touched yet.
std::expected<std::string, InstallError> serialize_transaction(
    const InstallTransaction& transaction) {
    auto text = core::write_json_compact(transaction);
    if (!text) return std::unexpected(InstallError::invalid_state());
    return std::move(*text);
}

// The text made here goes into the journal unchanged, so a missing state must be the JSON word
// null for the pieces to form a valid record.
std::expected<JournalPieces, InstallError> JournalPieces::of(
    const std::optional<ManagedState>& previous_state) {
    if (!previous_state) return JournalPieces(std::string("null"));
    auto text = serialize_managed_state(*previous_state);
    if (!text) return std::unexpected(std::move(text.error()));
    return JournalPieces(std::move(*text));
}

// Gives the text on either side of the previous state. `before` ends right after the colon of that
// member, and `after` runs from the comma behind it to the closing brace. The transaction's own
// previousState is not looked at, so the caller must have made these pieces from the same state; a
// mismatch is not noticed.
std::expected<JournalPieces::Around, InstallError> JournalPieces::around(
    const InstallTransaction& transaction) const {
    // The head without a previous state and without entries ends in its last two members; a
    // writer of another form would be caught here, not written wrongly.
    constexpr std::string_view tail = "null,\"entries\":[]}";
    const InstallTransaction head{.schema = transaction.schema,
                                  .id = transaction.id,
                                  .releaseId = transaction.releaseId,
                                  .phase = transaction.phase,
                                  .previousState = std::nullopt,
                                  .entries = {}};
    auto before = serialize_transaction(head);
    if (!before) return std::unexpected(std::move(before.error()));
    if (!before->ends_with(tail)) return std::unexpected(InstallError::invalid_state());
    // Cuts the 18 characters of `tail`, so that the real previous state can take the place of its
    // null and the real entries follow.
    before->resize(before->size() - tail.size());
    std::string after(",\"entries\":");
    // A true result here means the writer failed; the partly filled `after` is dropped with it.
    if (core::append_json_compact(after, transaction.entries, 1)) {
        return std::unexpected(InstallError::invalid_state());
    }
    after += '}';
    return Around{.before = std::move(*before), .after = std::move(after)};
}

// Malformed text, another schema and a bad id all give the same error. The id has to be checked
// here because folder paths are later built from it.
std::expected<InstallTransaction, InstallError> parse_transaction(std::string_view text) {
    auto transaction = core::read_record<InstallTransaction>(text);
    if (!transaction || transaction->schema != install_transaction_schema ||
        !is_transaction_id(transaction->id)) {
        return std::unexpected(InstallError::invalid_state());
    }
    return std::move(*transaction);
}

// The total must match the length of serialize_transaction's text, without building the text of
// all entries. It is the head's length, plus what the real previous state adds to an empty one,
// plus each entry.
std::expected<std::uint64_t, InstallError> transaction_text_size(
    const InstallTransaction& transaction) {
    // Everything but the previous state and the entries is written as it is: a few hundred bytes.
    InstallTransaction head;
    head.schema = transaction.schema;
    head.id = transaction.id;
    head.releaseId = transaction.releaseId;
    head.phase = transaction.phase;
    std::uint64_t size = 0;
    if (transaction.previousState) {
        // An empty state stands in the previous state's place; the difference is added.
        head.previousState = ManagedState{};
        auto empty = managed_state_text_size(*head.previousState);
        auto previous = managed_state_text_size(*transaction.previousState);
        if (!empty) return std::unexpected(std::move(empty.error()));
        if (!previous) return std::unexpected(std::move(previous.error()));
        // If the empty state takes 40 characters and the real one 1000, 960 is added here and the
        // other 40 come with the head's text.
        size = *previous - *empty;
    }
    auto head_text = serialize_transaction(head);
    if (!head_text) return std::unexpected(std::move(head_text.error()));
    size += head_text->size();
    // The head's text already counts the brackets of its empty list, so only entries and commas
    // are added: three entries of 50 characters add 50 + 51 + 51 = 152.
    for (std::size_t i = 0; i < transaction.entries.size(); ++i) {
        const auto& entry = transaction.entries[i];
        auto added = added_entry_text_size(entry.path, entry.existed, i);
        if (!added) return std::unexpected(std::move(added.error()));
        size += *added;
    }
    return size;
}

std::expected<std::uint64_t, InstallError> added_entry_text_size(std::string_view path,
                                                                 bool existed,
                                                                 std::size_t entries_before) {
    if (!core::is_valid_utf8(path)) return std::unexpected(InstallError::invalid_state());
    // An entry with an empty path, less that path's quotes; a "," before every entry but the
    // first.
    static const std::uint64_t true_base =
        core::write_json_compact(TransactionEntry{"", true}).value().size() -
        core::json_string_size("");
    // Each base is measured once, on the first call. Two are needed because true and false differ
    // in length.
    static const std::uint64_t false_base =
        core::write_json_compact(TransactionEntry{"", false}).value().size() -
        core::json_string_size("");
    // json_string_size counts the quotes too: the path a.jar counts 7, and as a second entry it
    // adds its base + 7 + 1.
    return (existed ? true_base : false_base) + core::json_string_size(path) +
           (entries_before > 0 ? 1 : 0);
}

std::expected<std::optional<InstallTransaction>, InstallError> read_transaction_journal(
    const ManagedFolder& managed) {
    const std::string_view name = transaction_journal_file_name;
    // Nothing to recover.
    if (!managed.folder.target_attributes(name)) return std::nullopt;

    const auto own = managed.folder.own_attributes(name);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    // A link, a folder, a FIFO or a device is never read as the journal.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());
    // Refused by its reported size before it is opened; the limited read below covers a file that
    // grows after this check.
    if (own->size > transaction_journal_max_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }

    auto file = managed.folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) {
        const auto kind = file.error().kind;
        // Swapped for a link or another node since the check.
        if (kind == IoErrorKind::FilesystemLoop || kind == IoErrorKind::IsADirectory ||
            kind == IoErrorKind::InvalidInput) {
            return std::unexpected(InstallError::reparse_point());
        }
        return std::unexpected(InstallError::io(file.error()));
    }
    // At most limit + 1 bytes are read, so an oversized journal never fills memory; a journal
    // that cannot be read is as unusable as a malformed one.
    auto text = platform::read_open_file_limited(*file, transaction_journal_max_bytes);
    if (!text) return std::unexpected(InstallError::invalid_state());
    auto transaction = parse_transaction(*text);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    return std::optional<InstallTransaction>(std::move(*transaction));
}

// Opens the managed folder first, for callers that do not hold it yet.
std::expected<std::optional<InstallTransaction>, InstallError> read_transaction_journal(
    const game_folder::GameFolder& game, const ManagedLayout& layout) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) {
        // Without the folder there is no journal in it either.
        if (const auto* io = managed.error().io_error();
            io != nullptr && io->kind == IoErrorKind::NotFound) {
            return std::nullopt;
        }
        // Any other failure must be reported: answering "no journal" here would let a caller skip
        // a recovery that is needed.
        return std::unexpected(std::move(managed.error()));
    }
    return read_transaction_journal(*managed);
}

// The text is complete before the disk is touched, so a record that cannot be serialized leaves
// the earlier journal in place. On success the new journal has been flushed by the commit, so the
// caller can go on to the step it records.
std::expected<void, InstallError> write_transaction_journal(TransactionFs& fs,
                                                            const ManagedFolder& managed,
                                                            const InstallTransaction& transaction) {
    auto text = serialize_transaction(transaction);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = replace_file_with_bytes(fs, managed.folder, transaction_journal_file_name,
                                               transaction_journal_path(managed.path), *text);
        !written) {
        return std::unexpected(InstallError::io(std::move(written.error())));
    }
    return {};
}

std::expected<void, InstallError> write_transaction_journal(TransactionFs& fs,
                                                            const ManagedFolder& managed,
                                                            const InstallTransaction& transaction,
                                                            const JournalPieces& pieces) {
    auto around = pieces.around(transaction);
    if (!around) return std::unexpected(std::move(around.error()));
    // The three views point into `around` and `pieces`, which both outlive the write. Joined, they
    // form one JSON record that parse_transaction reads like any other.
    const std::string_view parts[] = {around->before, pieces.previous_state_text(), around->after};
    if (auto written = replace_file_with_pieces(fs, managed.folder, transaction_journal_file_name,
                                                transaction_journal_path(managed.path), parts);
        !written) {
        return std::unexpected(InstallError::io(std::move(written.error())));
    }
    return {};
}

}  // namespace tamsel::distribution
