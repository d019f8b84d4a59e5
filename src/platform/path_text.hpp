// Paths from the launcher's text and text from paths. The launcher's text is UTF-8 everywhere (its
// JSON, the manifest's client paths, the settings, what the page shows), while a path holds the
// system's own units: bytes on Linux, 16-bit units on Windows. std::filesystem::path built from a
// plain narrow string reads it in the system's code page on Windows (not UTF-8), so every text that
// becomes a path, and every path that becomes text leaving the process or compared as text, goes
// through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::platform {

// The path that UTF-8 `text` names. Linux: its bytes as they stand. Windows: its UTF-16 form
// (WTF-8, a lone surrogate encoded as its own three bytes, converts back to that unit); each
// ill-formed part of bytes that are not UTF-8 becomes one U+FFFD, which no text of the launcher
// holds, so the conversion never fails.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path` in its native form. Linux: its bytes as they stand. Windows: the UTF-8
// of its units (WTF-8 where a name holds a lone surrogate), which path_from_utf8 turns back into
// the same path.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace tamsel::platform
