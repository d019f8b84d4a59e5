/*
 * Wraps one libcurl easy handle so that tests can make HTTPS requests and inspect the raw answer.
 * Each fetch resets the handle, sets every option anew, and collects head lines and body through
 * two callbacks into the answer it returns. The handle outlives each call, so pointers to a call's
 * locals must not stay in use after it.
 */
#include "curl_client.hpp"

#include <stdexcept>

namespace tamsel::devnet::testing {
namespace {

// Returning anything other than the full byte count would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// libcurl calls this once per complete head line, and the data has no terminating NUL, hence the
// explicit length.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(data, size * count);
    return size * count;
}

}  // namespace

CurlClient::CurlClient(std::string ca_file, std::vector<std::string> connect_to)
    : easy_(curl_easy_init()), ca_file_(std::move(ca_file)) {
    if (easy_ == nullptr) throw std::runtime_error("curl_easy_init failed");
    for (const auto& mapping : connect_to)
        connect_to_ = curl_slist_append(connect_to_, mapping.c_str());
}

// The handle goes first because it still refers to the list, which libcurl does not copy.
CurlClient::~CurlClient() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(connect_to_);
}

CurlAnswer CurlClient::fetch(const std::string& url, const CurlRequest& request) {
    CurlAnswer answer;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());

    curl_easy_reset(easy_);  // keeps the connection cache
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // An empty string switches proxies off, including those named in the environment.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.c_str());
    // Without this, a default certificate directory could add further trusted roots.
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Only a safety net against a hung test; the cases themselves never wait for it.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 120'000L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &answer.head_lines);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
        // libcurl keeps only the pointer, so the body must live until the transfer ends. The
        // explicit size allows zero bytes and an empty POST.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method == "HEAD") {
        // Makes libcurl expect no body; merely renaming the method would leave it waiting for one.
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" && request.method != "POST") {
        // Replaces the method word, for example PUT or DELETE, and leaves the rest of the transfer
        // as set up.
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    answer.code = curl_easy_perform(easy_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.error = error;
    // The buffer and the header list end with this call while the handle lives on.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return answer;
}

}  // namespace tamsel::devnet::testing
