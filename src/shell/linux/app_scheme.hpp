// What the app scheme (tamsel://localhost/) answers, apart from the toolkit that carries it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace tamsel::shell {

struct AppSchemeAnswer {
    std::string key;  // the asset served, after the fall-backs
    std::string_view mime_type;
    std::vector<unsigned char> body;
    // HTML pages only: the base policy with the page's script and style hashes and `nonce` added.
    std::optional<std::string> content_security_policy;
};

// The answer to a request for `uri` (its whole address) whose path is `path`. Refused, with a
// short text: an address outside the app origin (another host on the scheme is another origin),
// an asset that cannot be inflated, and a page whose policy cannot be composed (a page is never
// served without its policy).
std::expected<AppSchemeAnswer, std::string> answer_app_request(const AssetTable& assets,
                                                               std::string_view base_csp,
                                                               std::string_view uri,
                                                               std::string_view path,
                                                               std::string_view nonce);

// A fresh nonce for one page load: 16 random bytes in standard base64.
std::string fresh_page_nonce();

}  // namespace tamsel::shell
