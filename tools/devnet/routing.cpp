/*
 * Walks a pattern and a path in step, one segment at a time, and keeps captures aside until the
 * whole match is certain. `matches` compares method and host first, as exact text, so the path is
 * walked only when those fit.
 */
#include "devnet/routing.hpp"

namespace tamsel::devnet {
namespace {

// The next segment of `text` (after its leading "/"), removing it from `text`.
std::string_view next_segment(std::string_view& text) {
    // `text` must start with "/": "/a/b" gives "a" and leaves "/b", while "/a" gives "a" and
    // leaves nothing.
    text.remove_prefix(1);
    const auto slash = text.find('/');
    const std::string_view segment = text.substr(0, slash);
    text.remove_prefix(slash == std::string_view::npos ? text.size() : slash);
    return segment;
}

}  // namespace

bool match_path(std::string_view pattern, std::string_view path, RouteParams* params) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    RouteParams captured;
    while (!pattern.empty()) {
        if (pattern == "/*") {
            if (!path.starts_with('/')) return false;
            captured.emplace_back("*", std::string(path.substr(1)));
            pattern = {};
            path = {};
            break;
        }
        if (!path.starts_with('/')) return false;
        const std::string_view want = next_segment(pattern);
        const std::string_view have = next_segment(path);
        // "{}" has no name to capture under, so it counts as literal text.
        if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
            if (have.empty()) return false;
            captured.emplace_back(std::string(want.substr(1, want.size() - 2)), std::string(have));
        } else if (want != have) {
            return false;
        }
    }
    // Left-over path is a mismatch: "/a" against "/a/" still has "/" here.
    if (!path.empty()) return false;
    if (params) params->insert(params->end(), captured.begin(), captured.end());
    return true;
}

bool matches(const RouteKey& key, std::string_view method, std::string_view host,
             std::string_view path, RouteParams* params) {
    if (key.method != any && key.method != method) return false;
    if (key.host != any && key.host != host) return false;
    return match_path(key.path, path, params);
}

}  // namespace tamsel::devnet
