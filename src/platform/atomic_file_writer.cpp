// The writer's naming rule, the same on every platform.
#include "platform/atomic_file_writer.hpp"

#include "platform/fs.hpp"

namespace tamsel::platform {

namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(name_alphabet.size() == 62);

constexpr std::size_t random_name_length = 6;

}  // namespace

std::string temporary_file_name(std::string_view file_name, const RandomWordSource& draw) {
    std::string name;
    name.reserve(file_name.size() + 2 + random_name_length);
    name += '.';
    name += file_name;
    name += '.';
    while (name.size() < file_name.size() + 2 + random_name_length) {
        const std::uint32_t word = draw();
        // 62 and 63 have no character; taking them modulo 62 would favour "A" and "B".
        if (word >> 27 == 31) continue;
        name += name_alphabet[word >> 26];
    }
    return name;
}

std::optional<std::string_view> temporary_file_target(std::string_view name) {
    if (name.size() < 2 + 1 + random_name_length || name.front() != '.') return std::nullopt;
    const auto suffix = name.substr(name.size() - random_name_length);
    if (name[name.size() - random_name_length - 1] != '.' ||
        suffix.find_first_not_of(name_alphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    return name.substr(1, name.size() - 2 - random_name_length);
}

std::expected<std::size_t, IoError> remove_abandoned_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target) {
    auto directory = Directory::open(folder);
    if (!directory) {
        if (directory.error().kind == errors::IoErrorKind::NotFound) return 0;
        return std::unexpected(directory.error());
    }
    auto entries = directory->entries();
    if (!entries) return std::unexpected(entries.error());
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (entry.type != NodeType::Regular) continue;
        const auto target = temporary_file_target(entry.name);
        if (!target || !is_target(*target)) continue;
        auto file = directory->open_regular_file(entry.name, FileAccess::Read);
        if (!file) {
            if (file.error().kind == errors::IoErrorKind::NotFound) continue;
            return std::unexpected(file.error());
        }
        auto lock = try_lock_exclusive(*file);
        if (!lock) return std::unexpected(lock.error());
        if (*lock == LockAttempt::Busy) continue;  // its writer is at work
        // Held by this lock, the name still names this file: a writer never renames onto a
        // temporary name, and one that created it and lost the race for its lock draws another.
        if (auto gone = directory->remove_file(entry.name);
            !gone && gone.error().kind != errors::IoErrorKind::NotFound) {
            return std::unexpected(gone.error());
        }
        ++removed;
    }
    return removed;
}

}  // namespace tamsel::platform
