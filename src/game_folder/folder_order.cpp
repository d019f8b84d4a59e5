/*
 * Groups file indices by folder with a counting pass, cuts each group into runs and deals the runs
 * out in rounds. FolderCursor keeps the last folder it walked to, so it gains from files that
 * arrive in that order.
 */
#include "game_folder/folder_order.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tamsel::game_folder {

// With folders a, b, a, a and a run of 2, the order is 0, 2, 1, 3 and the runs are {0,2}, {2,3},
// {3,4}.
FolderOrder order_by_folder(std::size_t count,
                            const std::function<std::string_view(std::size_t)>& folder_of,
                            const std::function<std::uint64_t(std::size_t)>& size_of,
                            std::size_t run, std::uint64_t run_bytes) {
    // A run of 0 would divide by zero in the reserve below.
    run = std::max<std::size_t>(run, 1);
    run_bytes = std::max<std::uint64_t>(run_bytes, 1);
    // Each folder numbered as first met, and its files listed under it in their order.
    std::unordered_map<std::string_view, std::size_t> numbers;
    std::vector<std::size_t> folder_index(count);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        // The keys are views, so the text folder_of returns must stay valid until this loop ends.
        const auto [at, added] = numbers.try_emplace(folder_of(i), sizes.size());
        if (added) sizes.push_back(0);
        folder_index[i] = at->second;
        ++sizes[at->second];
    }
    // Sizes 2, 1, 3 give starts 0, 2, 3, 6: folder f owns grouped from starts[f] up to starts[f +
    // 1].
    std::vector<std::size_t> starts(sizes.size() + 1, 0);
    for (std::size_t f = 0; f < sizes.size(); ++f) starts[f + 1] = starts[f] + sizes[f];
    std::vector<std::size_t> grouped(count);
    {
        std::vector<std::size_t> filled(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < count; ++i) grouped[filled[folder_index[i]]++] = i;
    }

    FolderOrder result;
    result.order.reserve(count);
    result.runs.reserve(count / run + sizes.size());
    // Each folder's files cut into runs, in order: a file that would take a run past `run` files
    // or `run_bytes` bytes begins the next one.
    std::vector<std::vector<concurrency::IndexRun>> cuts(sizes.size());
    for (std::size_t f = 0; f < sizes.size(); ++f) {
        std::size_t begin = starts[f];
        std::uint64_t bytes = 0;
        for (std::size_t k = starts[f]; k < starts[f + 1]; ++k) {
            const std::uint64_t size = size_of(grouped[k]);
            // Compared by subtraction, so that huge sizes cannot overflow a sum. With run_bytes
            // 100, sizes 60, 50, 300 make three runs: 50 exceeds the 40 left, then 300 the 50
            // left.
            if (k > begin && (k - begin == run || size > run_bytes - std::min(bytes, run_bytes))) {
                cuts[f].push_back({begin, k});
                begin = k;
                bytes = 0;
            }
            bytes += std::min(size, run_bytes);
        }
        cuts[f].push_back({begin, starts[f + 1]});
    }
    // Round r takes the r-th run of every folder that still has one; a folder whose runs are all
    // taken leaves the rounds.
    std::vector<std::size_t> active(sizes.size());
    for (std::size_t f = 0; f < active.size(); ++f) active[f] = f;
    for (std::size_t round = 0; !active.empty(); ++round) {
        std::size_t kept = 0;
        for (const std::size_t f : active) {
            const auto cut = cuts[f][round];
            const std::size_t first = result.order.size();
            for (std::size_t k = cut.begin; k < cut.end; ++k) result.order.push_back(grouped[k]);
            result.runs.push_back({first, result.order.size()});
            // Compacts active while it is being read: kept never passes the current position, so
            // no unread folder is overwritten.
            if (round + 1 < cuts[f].size()) active[kept++] = f;
        }
        active.resize(kept);
    }
    return result;
}

std::expected<const platform::Directory*, FolderError> FolderCursor::folder(
    std::string_view relative) {
    // relative_ starts empty, which also names the root, so holding_ tells a root already walked
    // to from no hold at all.
    if (holding_ && relative == relative_) return &held_.folder();
    holding_ = false;
    auto walked = game_->walk(relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Replaces the earlier hold, so a pointer returned for the previous folder must no longer be
    // used.
    held_ = std::move(*walked);
    relative_.assign(relative);
    holding_ = true;
    return &held_.folder();
}

std::string_view folder_part(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view name_part(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace tamsel::game_folder
