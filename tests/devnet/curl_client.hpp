// A small libcurl client for the stand-in server's tests, set up the way the launcher's client
// talks to the stand-in network: HTTP/1.1, no proxy, only the test CA trusted, real host names
// mapped to the server with CONNECT_TO. One client is one easy handle, so it keeps its
// connection between requests.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace tamsel::devnet::testing {

struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    // Every head line received (all heads, 1xx included), raw.
    std::vector<std::string> head_lines;
    std::string body;
    // curl's error text.
    std::string error;
};

struct CurlRequest {
    std::string method = "GET";
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent when non-empty (or when the method is POST/PUT)
};

class CurlClient {
public:
    CurlClient(std::string ca_file, std::vector<std::string> connect_to);
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    CurlAnswer fetch(const std::string& url, const CurlRequest& request = {});

private:
    CURL* easy_;
    std::string ca_file_;
    curl_slist* connect_to_ = nullptr;
};

}  // namespace tamsel::devnet::testing
