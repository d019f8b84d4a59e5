// Which requests a route (or an injected fault) answers: a method, a host and a path pattern.
//
// Path patterns are matched segment by segment on the raw path (no decoding):
//   "/launcher-updates/stable/latest.json"  exactly that path;
//   "/api/v1/skins/{sha}"                   one non-empty segment in place of "{sha}", captured;
//   "/files/*"                              a trailing "*" takes the rest (possibly empty),
//   captured
//                                           as "*"; "/files/*" matches "/files/" and "/files/a/b"
//                                           but not "/files".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::devnet {

// Matches any method or any host.
inline constexpr std::string_view any = "*";

struct RouteKey {
    std::string method;  // "GET", or any
    std::string host;    // lower-case, without a port, or any
    std::string path;    // a pattern as above

    friend bool operator==(const RouteKey&, const RouteKey&) = default;
};

using RouteParams = std::vector<std::pair<std::string, std::string>>;

// Whether `path` fits `pattern`; on a match the captures are appended to `params` (when given).
bool match_path(std::string_view pattern, std::string_view path, RouteParams* params = nullptr);

// Whether a request with this method, host and path is one the key names.
bool matches(const RouteKey& key, std::string_view method, std::string_view host,
             std::string_view path, RouteParams* params = nullptr);

}  // namespace tamsel::devnet
