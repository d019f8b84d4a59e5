// The API's answer rules, the same for every JSON answer the launcher reads:
//
// 1. Status: 2xx goes on; 400 and 403 are Rejected, 401 Unauthorized, 503 Unavailable, anything
//    else InvalidResponse, and the body is not read.
// 2. Content-Type (the first one): present, every byte TAB or 0x20-0x7E, and its ASCII lower-case
//    form begins with "application/json" (a prefix test: parameters do not matter).
// 3. Content-Length (the first one): a value that reads as an unsigned decimal number above
//    65,536 is refused before any body byte; one that does not read as a number is ignored here.
// 4. Body: at most 65,536 bytes, judged before each chunk is appended; a broken body is Transport.
// 5. JSON: exactly the record (core::read_record: no unknown, repeated or missing keys, only
//    blank, TAB, LF and CR after the value), nesting at most 127 levels deep.
// Every refusal other than a broken transfer is InvalidResponse; no detail of the answer (status
// text, body, parser message) goes any further.
//
// Answers whose success is an empty 204 are judged by their status alone: read_status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_client.hpp"
#include "core/json_record.hpp"
#include "core/secret.hpp"
#include "net/http.hpp"

namespace tamsel::concurrency {
class CancelToken;
}

namespace tamsel::api {

inline constexpr std::size_t max_answer_bytes = 65'536;
inline constexpr std::size_t max_answer_depth = 127;

// The kind for a status outside 2xx (step 1); nullopt for 200 to 299.
std::optional<ApiErrorKind> kind_for_status(int status);

// Step 2 on a Content-Type value.
bool is_json_content_type(std::string_view value);

// Steps 1 to 3 on a final head: nullopt when its body may be read.
std::optional<ApiErrorKind> judge_answer_head(const net::HttpHead& head);

// Steps 1 to 4 as an HTTP sink. The body buffer is allocated once at its full bound, so the
// answer (which may carry tokens) is never copied by growth, and it is wiped when the sink goes.
class JsonAnswerSink final : public net::HttpSink {
public:
    JsonAnswerSink() = default;
    JsonAnswerSink(const JsonAnswerSink&) = delete;
    JsonAnswerSink& operator=(const JsonAnswerSink&) = delete;
    ~JsonAnswerSink() override;

    bool on_head(const net::HttpHead& head) override;
    bool on_body(std::span<const std::uint8_t> chunk) override;

    // Why the sink stopped the answer, if it did.
    std::optional<ApiErrorKind> refusal() const { return refusal_; }
    // The body held so far.
    std::string_view body() const { return body_; }
    // Hands the body over (the sink is left empty).
    std::string take_body() { return std::exchange(body_, {}); }

private:
    std::optional<ApiErrorKind> refusal_;
    std::string body_;
};

// Sends `request` and applies steps 1 to 4: the body text of an accepted answer, or its kind.
// The text may hold secrets: wipe it (core::wipe) when done.
std::expected<std::string, ApiErrorKind> read_json_text(
    const ApiClient& client, const ApiRequest& request,
    const concurrency::CancelToken* cancel = nullptr);

// Step 5 on a body text: the record, or InvalidResponse.
template <core::JsonMappable Record>
std::expected<Record, ApiErrorKind> parse_answer(std::string_view text) {
    auto record = core::read_record<Record>(text, max_answer_depth);
    if (!record) return std::unexpected(ApiErrorKind::InvalidResponse);
    return std::move(*record);
}

// Sends `request` and reads its answer as `Record` by all five steps.
template <core::JsonMappable Record>
std::expected<Record, ApiErrorKind> read_json(const ApiClient& client, const ApiRequest& request,
                                              const concurrency::CancelToken* cancel = nullptr) {
    auto text = read_json_text(client, request, cancel);
    if (!text) return std::unexpected(text.error());
    auto record = parse_answer<Record>(*text);
    core::wipe(*text);
    return record;
}

// Sends `request` and answers the final status without reading the body: the transfer stops as
// soon as the head has ended. Transport when no head arrives.
std::expected<int, ApiErrorKind> read_status(const ApiClient& client, const ApiRequest& request,
                                             const concurrency::CancelToken* cancel = nullptr);

}  // namespace tamsel::api
