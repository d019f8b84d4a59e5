// Work over many files of the game directory, spread over threads folder by folder: each thread
// takes a run of files of one folder, walks to that folder once for the whole run, and threads at
// work at the same time are in different folders, so that none queues for another's hold of one
// folder (a creation or a rename in a folder takes that folder's lock in the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/thread_team.hpp"
#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"

namespace tamsel::game_folder {

// Files of one folder a thread takes at once, and the bytes: a run ends at whichever comes first
// (a larger file is a run of its own), so that small files share a walk while large ones are read
// side by side on every thread.
inline constexpr std::size_t files_per_run = 32;
inline constexpr std::uint64_t bytes_per_run = 1 << 20;

// An order of the indices below `count` in runs (concurrency::for_each_run_on_threads): the
// files of one folder (`folder_of(i)`, "/"-separated from the root, "" for the root) stay in
// their own order and are cut into runs of at most `run` files and `run_bytes` bytes (by
// `size_of(i)`), and the runs are taken from the folders in turn (the first run of each folder,
// then the second of each, and so on).
struct FolderOrder {
    std::vector<std::size_t> order;
    std::vector<concurrency::IndexRun> runs;
};
FolderOrder order_by_folder(std::size_t count,
                            const std::function<std::string_view(std::size_t)>& folder_of,
                            const std::function<std::uint64_t(std::size_t)>& size_of,
                            std::size_t run = files_per_run,
                            std::uint64_t run_bytes = bytes_per_run);

// One thread's hold of the folder it works in: walked to (WalkMode::Existing) again only when a
// file lies in another folder than the one before, so a run of files of one folder walks once. A
// folder that cannot be reached gives the walk's error each time it is asked for.
class FolderCursor {
public:
    explicit FolderCursor(const GameFolder& game) : game_(&game) {}

    // The folder at `relative` ("/"-separated from the root, "" the root itself), held until
    // another folder is asked for.
    std::expected<const platform::Directory*, FolderError> folder(std::string_view relative);

private:
    const GameFolder* game_;
    std::string relative_;
    WalkedFolder held_;
    bool holding_ = false;
};

// The folder part of a "/"-separated path ("" for a name at the root) and its last name.
std::string_view folder_part(std::string_view relative);
std::string_view name_part(std::string_view relative);

}  // namespace tamsel::game_folder
