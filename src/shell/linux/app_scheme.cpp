/*
 * Answers one request of the app scheme. The address is checked first, then the asset is looked
 * up, and an HTML asset gets its policy composed last; a failure at any step gives a short text
 * and no body.
 */
#include "shell/linux/app_scheme.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "core/base64.hpp"
#include "platform/random.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_config.hpp"

namespace tamsel::shell {

std::expected<AppSchemeAnswer, std::string> answer_app_request(const AssetTable& assets,
                                                               std::string_view base_csp,
                                                               std::string_view uri,
                                                               std::string_view path,
                                                               std::string_view nonce) {
    if (page_origin(uri) != app_origin) return std::unexpected("not the app origin");
    auto served = serve_asset(assets, path);
    if (!served) return std::unexpected(std::string(to_string(served.error())));

    AppSchemeAnswer answer{.key = std::string(served->key),
                           .mime_type = served->mime_type,
                           .body = std::move(served->body),
                           .content_security_policy = std::nullopt};
    // Tested on the key served, not the path asked for, so a fall-back to a page gets its policy
    // too.
    if (is_html(served->key)) {
        std::vector<std::string_view> script_hashes;
        std::vector<std::string_view> style_hashes;
        // The hashes are sorted by kind because compose_page_csp takes the script and style ones
        // separately.
        for (const auto& hash : served->csp_hashes) {
            (hash.kind == CspHashKind::script ? script_hashes : style_hashes)
                .push_back(hash.source);
        }
        auto policy = compose_page_csp(base_csp, script_hashes, style_hashes, nonce);
        if (!policy) return std::unexpected(std::string(to_string(policy.error())));
        answer.content_security_policy = std::move(*policy);
    }
    return answer;
}

std::string fresh_page_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    // Sixteen bytes encode to 24 characters, the last two being "=" padding.
    return core::base64_encode(bytes);
}

}  // namespace tamsel::shell
