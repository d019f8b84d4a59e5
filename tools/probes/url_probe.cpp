// url-probe: the URL parser on the command line, for the oracle check against Node's URL.
//
// Reads one JSON object per line, {"input": "...", "base": "..." | null}, and writes one compact
// JSON line per input: the URL API's ten fields, or {"failure":true} when the input (or its base)
// does not parse. A line that is not such an object ends the run with status 2, so a broken
// harness cannot pass for a run of failures.
#include <cstddef>
#include <expected>
#include <iostream>
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "net/url.hpp"

namespace {

using tamsel::core::JsonMember;
using tamsel::core::JsonObject;
using tamsel::core::JsonValue;
using tamsel::net::Url;

JsonValue describe(const std::expected<Url, tamsel::net::UrlError>& url) {
    if (!url) return JsonValue(JsonObject{JsonMember{"failure", JsonValue(true)}});
    return JsonValue(JsonObject{
        {"href", url->href()},
        {"protocol", url->protocol()},
        {"username", url->username()},
        {"password", url->password()},
        {"host", url->host()},
        {"hostname", url->hostname()},
        {"port", url->port()},
        {"pathname", url->pathname()},
        {"search", url->search()},
        {"hash", url->hash()},
    });
}

std::optional<JsonValue> answer(const std::string& line) {
    const auto request = tamsel::core::parse_json(line);
    if (!request || !request->is_object()) return std::nullopt;
    const JsonValue* input = request->find("input");
    const JsonValue* base = request->find("base");
    if (input == nullptr || !input->is_string()) return std::nullopt;
    if (base == nullptr || base->is_null()) {
        return describe(tamsel::net::parse_url(input->as_string()));
    }
    if (!base->is_string()) return std::nullopt;
    const auto base_url = tamsel::net::parse_url(base->as_string());
    if (!base_url) return describe(base_url);
    return describe(tamsel::net::parse_url(input->as_string(), &*base_url));
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    std::size_t number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        const std::optional<JsonValue> result = answer(line);
        const auto text = result ? tamsel::core::write_json_compact(*result)
                                 : std::unexpected(tamsel::core::JsonError{"not a request"});
        if (!text) {
            std::cerr << "url-probe: line " << number << ": " << text.error().message << '\n';
            return 2;
        }
        std::cout << *text << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
