// Text between the launcher's UTF-8 and the UTF-16 of the Win32 calls, shared by the Windows units.
//
// Windows names are sequences of 16-bit units that need not be valid UTF-16 (a lone surrogate is a
// legal file name), so names read from the system are written as WTF-8: UTF-8 that also encodes a
// lone surrogate as its own three bytes. Such a name is not valid UTF-8, so a check for valid
// text refuses it, yet it converts back to the very name the system gave.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform::windows {

// The UTF-16 form of UTF-8 (or WTF-8) text; nullopt for any other byte sequence.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// The WTF-8 form of UTF-16 units (plain UTF-8 when they are valid UTF-16).
std::string utf8_from_wide(std::wstring_view text);

// The UTF-16 form of UTF-8 (or WTF-8) text, each byte that starts no well-formed sequence as
// U+FFFD. (Paths from text: platform/path_text.hpp.)
std::wstring wide_from_utf8_lossy(std::string_view text);

// The system's description of Win32 error `code` (FormatMessageW), without the ".\r\n" that
// ends it; nullopt when the system has none.
std::optional<std::string> system_message(unsigned long code);

}  // namespace tamsel::platform::windows
