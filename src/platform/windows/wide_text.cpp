/*
 * Converts text between UTF-8 and the 16-bit units of Windows, and fetches the system's error
 * messages as UTF-8. Both ways into UTF-16 share one loop, decode, which takes a sequence at a
 * time from decode_at and writes it with append_code_point; they differ only in what a malformed
 * byte does. The way back joins surrogate pairs and writes through append_utf8. Nothing is kept
 * between calls.
 */
#include "platform/windows/wide_text.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>

namespace tamsel::platform::windows {

namespace {

// Bytes after the first in a sequence have the bits 10xxxxxx.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void append_code_point(std::wstring& out, char32_t code_point) {
    if (code_point >= 0x10000) {
        // Past U+FFFF a code point takes two units, ten bits in each. U+1F600 leaves 0xF600, whose
        // upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
        code_point -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (code_point >> 10));
        out += static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
    } else {
        out += static_cast<wchar_t>(code_point);
    }
}

// Surrogates are not refused here: a lone 0xD800 falls in the three-byte branch and becomes ED A0
// 80, which decode_at reads back as the same unit.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The code point of the UTF-8 (or WTF-8) sequence at `text[i]` and its length; false when the
// bytes there start no well-formed sequence.
bool decode_at(std::string_view text, std::size_t i, char32_t& code_point, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The least value that needs this many bytes; the last check uses it to refuse overlong forms
    // such as E0 80 80.
    char32_t smallest = 0;
    if (lead < 0x80) {
        length = 1;
        code_point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        // Left over are continuation bytes, C0 and C1, which could only begin overlong forms, and
        // F5 upward, which would pass U+10FFFF.
        return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    // Callers must pass an index inside the text, or this subtraction would wrap.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(byte)) return false;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    // Overlong forms and values past U+10FFFF name nothing; a surrogate (the WTF-8 part) is kept
    // as the lone unit it encodes.
    return code_point >= smallest && code_point <= 0x10FFFF;
}

// The UTF-16 form of `text`; with `lossy`, each byte that starts no well-formed sequence becomes
// U+FFFD, without it such a byte gives nullopt.
std::optional<std::wstring> decode(std::string_view text, bool lossy) {
    std::wstring out;
    // Enough for the whole result, since no sequence gives more units than it has bytes: four
    // bytes make two units, shorter ones make one.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t code_point = 0;
        std::size_t length = 0;
        if (!decode_at(text, i, code_point, length)) {
            if (!lossy) return std::nullopt;
            out += static_cast<wchar_t>(0xFFFD);
            // One byte is skipped, not the length the lead byte promised, so good text after a
            // broken sequence survives: E2 82 41 gives two U+FFFD and then "A".
            ++i;
            continue;
        }
        append_code_point(out, code_point);
        i += length;
    }
    return out;
}

}  // namespace

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    return decode(text, false);
}

std::wstring wide_from_utf8_lossy(std::string_view text) {
    // The dereference holds because decode returns nullopt only when it is not lossy.
    return *decode(text, true);
}

std::string utf8_from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // The reverse of append_code_point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200, which is U+1F600. The extra step of the index skips the second unit.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit);
    }
    return out;
}

std::optional<std::string> system_message(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
    // hence the cast. The buffer is ours to release with LocalFree on each way out.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) {
        ::LocalFree(text);
        return std::nullopt;
    }
    // Copied into a string of its own before the system's buffer is released.
    std::string message = utf8_from_wide({text, length});
    ::LocalFree(text);
    // The system's texts end in ".\r\n"; the launcher's in neither.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace tamsel::platform::windows
