// The stand-in server's reading of a request head: small and strict, so a malformed request from
// the launcher shows up as a 400 in a test instead of being guessed at.
//
// Accepted: "METHOD SP origin-form-target SP HTTP/1.1" (or HTTP/1.0) CRLF, header lines
// "name: value" CRLF (name a token, value of TAB, SP, visible ASCII and bytes 0x80 and above),
// then CRLF. Refused: bare LF line ends, folded lines, blanks before the colon, control bytes,
// a missing or repeated Host, a Content-Length that is not plain digits or that disagrees with a
// second one. Transfer-Encoding request bodies are not supported (501).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/http_message.hpp"

namespace tamsel::devnet {

struct RequestHead {
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    // Lower-cased, without the port.
    std::string host;
    std::vector<Header> headers;
    std::uint64_t content_length = 0;
    // The client asked to keep the connection (HTTP/1.1 without "close", or HTTP/1.0 with
    // "keep-alive").
    bool keep_alive = true;
    // "Expect: 100-continue": the client waits for a 100 before it sends the body.
    bool expects_continue = false;
};

struct RequestError {
    // The status the server answers with before it closes the connection (400, 431, 501).
    int status = 400;
    std::string reason;  // for the server's own diagnostics
};

// Where the head ends in `buffer`: the offset just past its blank line, or npos while it has not
// ended yet.
std::size_t find_head_end(std::string_view buffer);

// Reads one head, `head` being everything up to and including its blank line.
std::expected<RequestHead, RequestError> parse_request_head(std::string_view head);

}  // namespace tamsel::devnet
