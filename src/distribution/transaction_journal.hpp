// The install transaction's journal, ".tamsel/install-transaction.json": the release being applied,
// the managed state in force when it began, and every game-directory path it may have changed,
// each written to disk before its path changes. It exists exactly while a transaction is
// unfinished; the next installation's recovery reads it to roll the transaction back or finish it.
//
// The backups of replaced files lie in the transaction's rollback folder,
// ".tamsel/rollback/<id>/files/<manifest path>".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "distribution/install_error.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/transaction_fs.hpp"

namespace tamsel::distribution {

inline constexpr std::string_view install_transaction_schema = "tamsel-install-transaction/v1";
inline constexpr std::string_view transaction_journal_file_name = "install-transaction.json";
inline constexpr std::string_view rollback_folder_name = "rollback";
inline constexpr std::string_view backup_folder_name = "files";
// The largest journal read back: the largest a transaction can write, so every verified release
// can be applied and recovered. It holds the previous state (at most managed_state_max_bytes) and
// one entry per client file of the release (its path, which the manifest's byte limit bounds, and
// `{"path":"","existed":false},`, at most 32 bytes more), and members of its own far below 4 KiB
// (about 91 MiB in all).
inline constexpr std::uint64_t transaction_entry_overhead_bytes = 32;
inline constexpr std::uint64_t transaction_journal_max_bytes =
    managed_state_max_bytes + manifest::max_manifest_bytes +
    manifest::max_manifest_files * transaction_entry_overhead_bytes + 4096;

enum class TransactionPhase : std::uint8_t { Applying, Committed };

// One path the transaction may have changed: its manifest path ("/"-separated, relative to the
// game directory) and whether a regular file stood there and was backed up first.
struct TransactionEntry {
    std::string path;
    bool existed = false;

    friend bool operator==(const TransactionEntry&, const TransactionEntry&) = default;
};

struct InstallTransaction {
    std::string schema{install_transaction_schema};
    // 32 hexadecimal digits (written lower case); names the rollback folder.
    std::string id;
    // For information only; recovery does not use it.
    std::string releaseId;
    TransactionPhase phase = TransactionPhase::Applying;
    // The state to write back on rollback; none means "managed-state.json" is to be deleted.
    std::optional<ManagedState> previousState;
    std::vector<TransactionEntry> entries;

    friend bool operator==(const InstallTransaction&, const InstallTransaction&) = default;
};

// Whether a text can be a transaction id: exactly 32 hexadecimal digits of either letter case.
bool is_transaction_id(std::string_view id);

// The transaction's rollback folder, and the backup of a client file in it, as "/"-separated paths
// inside the managed folder: "rollback/<id>" and "rollback/<id>/files/<client path>" (without a
// client path, the backups' folder "rollback/<id>/files"). The one account of that layout: the
// path forms below are these joined onto the managed folder's path.
std::string transaction_rollback_relative(std::string_view id);
std::string transaction_backup_relative(std::string_view id, std::string_view client_path = {});

// managed_dir / "install-transaction.json".
std::filesystem::path transaction_journal_path(const std::filesystem::path& managed_dir);
// managed_dir / "rollback" / id, and its "files" folder of backups.
std::filesystem::path transaction_rollback_folder(const std::filesystem::path& managed_dir,
                                                  std::string_view id);
std::filesystem::path transaction_backup_folder(const std::filesystem::path& managed_dir,
                                                std::string_view id);

// The journal's text: compact JSON, members in declaration order, previousState as the full state
// object or null. A text that is not valid UTF-8 makes it InvalidState.
std::expected<std::string, InstallError> serialize_transaction(
    const InstallTransaction& transaction);

// A transaction's journal cut around its previous state, which stays the same through the
// transaction: the state's text, the bulk of a journal over a large release, is made once and
// serves every rewrite of the journal, and the state file's own rewrite when the state is kept.
class JournalPieces {
public:
    // The previous state's compact text, or null without one; InvalidState where it cannot be
    // written.
    static std::expected<JournalPieces, InstallError> of(
        const std::optional<ManagedState>& previous_state);

    // What serialize_managed_state gives for the previous state, or "null".
    std::string_view previous_state_text() const { return previous_state_; }

    // serialize_transaction(transaction) as what comes before the previous state's text and
    // what follows it; the transaction must hold the previous state these pieces were made of.
    struct Around {
        std::string before;
        std::string after;
    };
    std::expected<Around, InstallError> around(const InstallTransaction& transaction) const;

private:
    explicit JournalPieces(std::string previous_state)
        : previous_state_(std::move(previous_state)) {}

    std::string previous_state_;
};

// Reads a journal's text: one JSON object, every member required but previousState (null or
// absent), no unknown member, only JSON white space after it, the schema byte for byte and a
// well-formed id; entries as objects; previousState by the state's member rules (its own schema
// is not compared). Every violation is InvalidState, an array in place of any of these objects
// among them.
std::expected<InstallTransaction, InstallError> parse_transaction(std::string_view text);

// The size of serialize_transaction's text, reckoned without writing it (the previous state's
// text by managed_state_text_size): InvalidState where the writing would fail.
std::expected<std::uint64_t, InstallError> transaction_text_size(
    const InstallTransaction& transaction);
// What one more entry adds to that size, appended to a journal that has `entries_before` of them.
std::expected<std::uint64_t, InstallError> added_entry_text_size(std::string_view path,
                                                                 bool existed,
                                                                 std::size_t entries_before);

// The journal in a held managed folder, or nullopt when its name has no readable target (absent,
// a dangling link). A link, a folder or any other node than a regular file is ReparsePoint;
// failures to examine or open it are Io; more than transaction_journal_max_bytes (at most that
// plus one byte is ever read), a read failure or a text parse_transaction refuses is
// InvalidState.
std::expected<std::optional<InstallTransaction>, InstallError> read_transaction_journal(
    const ManagedFolder& managed);
// The same in the managed folder, reached from the held root (none there is no journal; a link or
// a file in its place is ReparsePoint).
std::expected<std::optional<InstallTransaction>, InstallError> read_transaction_journal(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);

// Replaces the journal in the managed folder whole and durably through an atomic writer.
// InvalidState when it cannot be serialised; file failures are Io and leave the previous journal
// in place.
std::expected<void, InstallError> write_transaction_journal(TransactionFs& fs,
                                                            const ManagedFolder& managed,
                                                            const InstallTransaction& transaction);
// The same, written from the pieces made of the transaction's previous state.
std::expected<void, InstallError> write_transaction_journal(TransactionFs& fs,
                                                            const ManagedFolder& managed,
                                                            const InstallTransaction& transaction,
                                                            const JournalPieces& pieces);

}  // namespace tamsel::distribution

template <>
struct tamsel::core::JsonEnum<tamsel::distribution::TransactionPhase> {
    static constexpr std::string_view name = "TransactionPhase";
    static constexpr std::pair<tamsel::distribution::TransactionPhase, std::string_view> values[] =
        {
            {tamsel::distribution::TransactionPhase::Applying, "applying"},
            {tamsel::distribution::TransactionPhase::Committed, "committed"},
        };
};

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::TransactionEntry> {
    using E = tamsel::distribution::TransactionEntry;
    static constexpr std::string_view name = "TransactionEntry";
    // Stored as the object the launcher writes, and only that.
    static constexpr bool object_only = true;
    static constexpr auto fields =
        std::make_tuple(json_field("path", &E::path), json_field("existed", &E::existed));
};

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::InstallTransaction> {
    using T = tamsel::distribution::InstallTransaction;
    static constexpr std::string_view name = "InstallTransaction";
    // Stored as the object the launcher writes, and only that.
    static constexpr bool object_only = true;
    static constexpr auto fields = std::make_tuple(
        json_field("schema", &T::schema), json_field("id", &T::id),
        json_field("releaseId", &T::releaseId), json_field("phase", &T::phase),
        json_field("previousState", &T::previousState), json_field("entries", &T::entries));
};
