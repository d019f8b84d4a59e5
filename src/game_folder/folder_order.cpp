#include "game_folder/folder_order.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tamsel::game_folder {

FolderOrder order_by_folder(std::size_t count,
                            const std::function<std::string_view(std::size_t)>& folder_of,
                            std::size_t run) {
    run = std::max<std::size_t>(run, 1);
    // Each folder numbered as first met, and its files listed under it in their order.
    std::unordered_map<std::string_view, std::size_t> numbers;
    std::vector<std::size_t> folder_index(count);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [at, added] = numbers.try_emplace(folder_of(i), sizes.size());
        if (added) sizes.push_back(0);
        folder_index[i] = at->second;
        ++sizes[at->second];
    }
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
    // Round r takes the r-th run of every folder that still has one; a folder whose files are
    // all taken leaves the rounds.
    std::vector<std::size_t> active(sizes.size());
    for (std::size_t f = 0; f < active.size(); ++f) active[f] = f;
    for (std::size_t round = 0; !active.empty(); ++round) {
        std::size_t kept = 0;
        for (const std::size_t f : active) {
            const std::size_t begin = starts[f] + round * run;
            const std::size_t end = std::min(begin + run, starts[f + 1]);
            const std::size_t first = result.order.size();
            for (std::size_t k = begin; k < end; ++k) result.order.push_back(grouped[k]);
            result.runs.push_back({first, result.order.size()});
            if (end < starts[f + 1]) active[kept++] = f;
        }
        active.resize(kept);
    }
    return result;
}

std::expected<const platform::Directory*, FolderError> FolderCursor::folder(
    std::string_view relative) {
    if (holding_ && relative == relative_) return &held_.folder();
    holding_ = false;
    auto walked = game_->walk(relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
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
