/*
 * Reads an HTTP request head front to back over string views, copying out each part as it goes.
 * find_head_end tells where the head stops, and parse_request_head then takes exactly that
 * stretch. The request line is checked first, then each header line is stored and, if its name
 * bears on the host, the body length or the connection, interpreted. What depends on several
 * lines, such as the number of Host headers or keep-alive, is settled after the last one. Any
 * refusal returns a status and a reason in place of the head, so a half-filled one never gets out.
 */
#include "devnet/request_parser.hpp"

#include <charconv>
#include <optional>

#include "core/ascii.hpp"

namespace tamsel::devnet {
namespace {

// Blanks, colons and bytes from 0x80 up are not in the set. That is how "Host : x" is refused: its
// name would be "Host" with a blank at the end.
bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!is_tchar(c)) return false;
    }
    return true;
}

// The parameter is unsigned so that bytes from 0x80 up count as large values; where char is signed
// they would be negative and fail the 0x20 test.
bool is_field_value_byte(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::unexpected<RequestError> refuse(std::string reason, int status = 400) {
    return std::unexpected(RequestError{status, std::move(reason)});
}

// Empty text, a sign, a blank, a trailing character or a number beyond 64 bits gives nothing: for
// "12x" from_chars stops before the end. Leading zeros pass, so "007" is 7.
std::optional<std::uint64_t> plain_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return value;
}

// The host of a Host header value: a name or IPv4 address with an optional ":port", or a
// bracketed IPv6 literal with one.
std::optional<std::string> host_of(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    // Brackets come first because an IPv6 literal has colons of its own: "[::1]:8443" splits after
    // the bracket into "[::1]" and "8443", while "LocalHost:8443" splits at its first colon and
    // comes back as "localhost".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && !port.starts_with(':')) return std::nullopt;
        if (!port.empty()) port.remove_prefix(1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port.empty()) return std::nullopt;
    }
    // An unbracketed "::1" ends here, as the split at its first colon leaves nothing in front.
    if (host.empty()) return std::nullopt;
    if (!port.empty() && !plain_digits(port)) return std::nullopt;
    std::string lowered;
    for (char c : host) {
        const bool ok =
            core::is_ascii_alnum(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':';
        if (!ok) return std::nullopt;
        lowered += core::ascii_lower(c);
    }
    return lowered;
}

// Compares whole list items without regard to case: "Upgrade, Close" holds "close", but "closed"
// does not.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (core::ascii_iequals(trim_blanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::size_t find_head_end(std::string_view buffer) {
    const auto at = buffer.find("\r\n\r\n");
    // The 4 counts the blank line in: for "GET / HTTP/1.1" followed by two CRLFs the result is 14
    // + 4 = 18.
    return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

std::expected<RequestHead, RequestError> parse_request_head(std::string_view head) {
    if (!head.ends_with("\r\n\r\n")) return refuse("head does not end with an empty line");
    // Each remaining line still ends in CRLF, so the searches for it below always succeed and the
    // header loop ends exactly when `rest` is empty.
    head.remove_suffix(2);  // keeps the last header line's CRLF

    RequestHead out;
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    // A CR or LF that is not part of a CRLF pair is still inside the line and is caught here.
    for (unsigned char c : line) {
        if (c < 0x20 || c == 0x7F) return refuse("control byte in the request line");
    }
    const auto first_space = line.find(' ');
    const auto second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return refuse("request line is not three fields");
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    // Everything after the second space counts as the version, so a third space leaves text that
    // matches no version and the request is refused.
    const std::string_view version = line.substr(second_space + 1);
    if (!is_token(method)) return refuse("method is not a token");
    if (target.empty() || target.front() != '/') return refuse("target is not in origin form");
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) return refuse("target holds a byte outside visible ASCII");
    }
    bool http10 = false;
    if (version == "HTTP/1.0") {
        http10 = true;
    } else if (version != "HTTP/1.1") {
        // A well-formed but unsupported version such as "HTTP/2.0" gets 505; text of another form,
        // such as "HTTP/2", gets 400.
        const bool other_version = version.size() == 8 && version.starts_with("HTTP/") &&
                                   version[6] == '.' && version[5] >= '0' && version[5] <= '9' &&
                                   version[7] >= '0' && version[7] <= '9';
        return refuse("version is not HTTP/1.1 or HTTP/1.0", other_version ? 505 : 400);
    }
    out.method = method;
    out.target = target;
    const auto question = target.find('?');
    // "/a?b=1" gives the path "/a" and the query "b=1". Without a "?" the npos count takes the
    // whole target as the path. Neither is percent-decoded here.
    out.path = target.substr(0, question);
    if (question != std::string_view::npos) out.query = target.substr(question + 1);
    if (target.find('#') != std::string_view::npos) return refuse("target holds a fragment");

    std::string_view rest = head.substr(line_end + 2);
    std::optional<std::uint64_t> content_length;
    int hosts = 0;
    bool close = false;
    bool keep_alive_token = false;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        // An empty line here means `head` runs on past its first blank line, which cannot happen
        // when it was cut at find_head_end's offset.
        if (field.empty()) return refuse("empty header line");
        if (field.front() == ' ' || field.front() == '\t') return refuse("folded header line");
        for (unsigned char c : field) {
            if (!is_field_value_byte(c)) return refuse("control byte in a header line");
        }
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) return refuse("header line without a colon");
        const std::string_view name = field.substr(0, colon);
        if (!is_token(name)) return refuse("header name is not a token");
        const std::string_view value = trim_blanks(field.substr(colon + 1));
        out.headers.push_back({std::string(name), std::string(value)});

        if (core::ascii_iequals(name, "Host")) {
            ++hosts;
            const auto host = host_of(value);
            if (!host) return refuse("Host is not a host");
            out.host = *host;
        } else if (core::ascii_iequals(name, "Content-Length")) {
            const auto length = plain_digits(value);
            if (!length) return refuse("Content-Length is not a number");
            // The numbers are compared, not the text, so "5" and "05" agree. Two different lengths
            // would leave the end of the body undecided.
            if (content_length && *content_length != *length) {
                return refuse("two Content-Length values disagree");
            }
            content_length = length;
        } else if (core::ascii_iequals(name, "Transfer-Encoding")) {
            return refuse("request bodies with Transfer-Encoding are not supported", 501);
        } else if (core::ascii_iequals(name, "Connection")) {
            // Connection may appear on several lines; a token seen on one of them stays seen.
            close = close || has_token(value, "close");
            keep_alive_token = keep_alive_token || has_token(value, "keep-alive");
        } else if (core::ascii_iequals(name, "Expect")) {
            if (!core::ascii_iequals(value, "100-continue"))
                return refuse("unknown expectation", 417);
            // HTTP/1.0 has no interim 100 answer, so there the expectation is accepted but not
            // acted on.
            out.expects_continue = !http10;
        }
    }
    if (hosts != 1) return refuse(hosts == 0 ? "no Host header" : "more than one Host header");
    out.content_length = content_length.value_or(0);
    // "close" wins over "keep-alive" whatever their order. With neither, HTTP/1.1 stays open and
    // HTTP/1.0 closes.
    out.keep_alive = !close && (!http10 || keep_alive_token);
    return out;
}

}  // namespace tamsel::devnet
