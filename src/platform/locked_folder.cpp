// Creation and removal of locked folders, the same on every platform; the lock itself is the
// system's.
#include "platform/locked_folder.hpp"

#include <utility>

namespace tamsel::platform {

namespace {

// Whether `name` in `parent` still names the open `folder`: false when it is gone or names
// something else now.
std::expected<bool, IoError> still_named(const Directory& parent, std::string_view name,
                                         const Directory& folder) {
    auto own = folder.attributes();
    if (!own) return std::unexpected(own.error());
    auto named = parent.own_attributes(name);
    if (!named) {
        if (named.error().kind == IoErrorKind::NotFound) return false;
        return std::unexpected(named.error());
    }
    return named->same_node(*own);
}

// A name that something else took between this creation and the open: gone, or no folder now.
bool lost_name(const IoError& error) {
    return error.kind == IoErrorKind::NotFound || error.kind == IoErrorKind::NotADirectory;
}

}  // namespace

std::expected<LockedFolder, IoError> create_locked_folder(
    const Directory& parent, const std::function<std::string()>& fresh_name, std::uint32_t mode) {
    for (;;) {
        std::string name = fresh_name();
        if (auto created = parent.create_directory(name, mode); !created) {
            if (created.error().kind == IoErrorKind::AlreadyExists) continue;
            return std::unexpected(created.error());
        }
        auto folder = parent.open_directory(name);
        if (!folder) {
            if (lost_name(folder.error())) continue;
            // Still the empty folder just made: nobody else fills a folder it did not lock.
            (void)parent.remove_directory(name);
            return std::unexpected(folder.error());
        }
        // Busy: a removal of abandoned folders holds it and is about to take it.
        if (auto lock = try_lock_exclusive(*folder); lock && *lock == LockAttempt::Busy) continue;
        auto named = still_named(parent, name, *folder);
        if (!named) return std::unexpected(named.error());
        // Not named by it any more: a removal took it before the lock was held.
        if (!*named) continue;
        return LockedFolder{std::move(name), std::move(*folder)};
    }
}

std::expected<std::size_t, IoError> remove_abandoned_folders(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_candidate,
    const std::function<bool(std::string_view)>& remove) {
    auto parent = Directory::open(folder);
    if (!parent) {
        if (parent.error().kind == IoErrorKind::NotFound) return 0;
        return std::unexpected(parent.error());
    }
    return remove_abandoned_folders(*parent, is_candidate, remove);
}

std::expected<std::size_t, IoError> remove_abandoned_folders(
    const Directory& parent, const std::function<bool(std::string_view)>& is_candidate,
    const std::function<bool(std::string_view)>& remove) {
    auto entries = parent.entries();
    if (!entries) return std::unexpected(entries.error());
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (entry.type != NodeType::Directory || !is_candidate(entry.name)) continue;
        auto child = parent.open_directory(entry.name);
        if (!child) {
            if (lost_name(child.error())) continue;
            return std::unexpected(child.error());
        }
        auto lock = try_lock_exclusive(*child);
        if (!lock) return std::unexpected(lock.error());
        if (*lock == LockAttempt::Busy) continue;  // its creator is at work
        // A creator moves its folder away before it gives up the lock: a folder locked only
        // after that is no longer named by this name.
        auto named = still_named(parent, entry.name, *child);
        if (!named) return std::unexpected(named.error());
        if (!*named) continue;
        if (remove(entry.name)) ++removed;
    }
    return removed;
}

}  // namespace tamsel::platform
