/*
 * Applies the answer rules while a transfer is running. ApiClient::send drives a sink, whose
 * on_head judges the status and headers and whose on_body collects bytes up to the bound;
 * returning false from either ends the transfer. Both readers look at what the sink recorded
 * before they look at the result of send, since send reports a stopped transfer only in general
 * terms.
 */
#include "api/read_json.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace tamsel::api {
namespace {

constexpr std::string_view json_media_type = "application/json";

// Stops at the head, whatever it says: the status is all its caller looks at.
class StatusSink final : public net::HttpSink {
public:
    bool on_head(const net::HttpHead& head) override {
        // Saved before the stop, because send then returns an error without the head.
        status = head.status;
        return false;
    }
    bool on_body(std::span<const std::uint8_t>) override { return false; }

    std::optional<int> status;
};

}  // namespace

std::optional<ApiErrorKind> kind_for_status(int status) {
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 400:
        case 403:
            return ApiErrorKind::Rejected;
        case 401:
            return ApiErrorKind::Unauthorized;
        case 503:
            return ApiErrorKind::Unavailable;
        default:
            return ApiErrorKind::InvalidResponse;
    }
}

bool is_json_content_type(std::string_view value) {
    // An empty value passes this test, having no byte to fail it, and is refused by the prefix
    // test instead.
    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!printable) return false;
    return core::ascii_istarts_with(value, json_media_type);
}

std::optional<ApiErrorKind> judge_answer_head(const net::HttpHead& head) {
    if (auto kind = kind_for_status(head.status)) return kind;
    const net::HttpHeader* type = head.first("Content-Type");
    if (type == nullptr || !is_json_content_type(type->value)) {
        return ApiErrorKind::InvalidResponse;
    }
    if (const net::HttpHeader* length = head.first("Content-Length")) {
        const auto declared = net::parse_content_length(length->value);
        // An early refusal only: a missing, unreadable or understated length still meets the
        // running count in on_body.
        if (declared && *declared > max_answer_bytes) return ApiErrorKind::InvalidResponse;
    }
    return std::nullopt;
}

JsonAnswerSink::~JsonAnswerSink() {
    // After take_body the sink holds nothing to wipe, and the text is the new owner's to clear.
    core::wipe(body_);
}

bool JsonAnswerSink::on_head(const net::HttpHead& head) {
    if (auto kind = judge_answer_head(head)) {
        refusal_ = kind;
        return false;
    }
    // Reserved only once the head is accepted, so a refused answer costs no buffer.
    body_.reserve(max_answer_bytes);
    return true;
}

bool JsonAnswerSink::on_body(std::span<const std::uint8_t> chunk) {
    // Judged before the append, so no more than the bound is ever held.
    if (chunk.size() > max_answer_bytes - body_.size()) {
        refusal_ = ApiErrorKind::InvalidResponse;
        return false;
    }
    body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

std::expected<std::string, ApiErrorKind> read_json_text(const ApiClient& client,
                                                        const ApiRequest& request,
                                                        const concurrency::CancelToken* cancel) {
    JsonAnswerSink sink;
    auto head = client.send(request, sink, cancel);
    // Must come before the head check: for a 401 the sink holds Unauthorized, while send says
    // InvalidResponse.
    if (sink.refusal()) return std::unexpected(*sink.refusal());
    if (!head) return std::unexpected(head.error());
    return sink.take_body();
}

std::expected<int, ApiErrorKind> read_status(const ApiClient& client, const ApiRequest& request,
                                             const concurrency::CancelToken* cancel) {
    StatusSink sink;
    auto head = client.send(request, sink, cancel);
    // A recorded status counts as success even though stopping at the head made send fail.
    if (sink.status) return *sink.status;
    if (!head) return std::unexpected(head.error());
    return head->status;
}

}  // namespace tamsel::api
