/*
 * Turns a failure's kind into fixed display text. fmt appends to whatever the caller's string
 * already holds, and to_string runs it on an empty one, so both give the same words. A kind added
 * to the enum without a case here would read like an Io failure.
 */
#include "game_folder/folder_error.hpp"

namespace tamsel::game_folder {

void FolderError::fmt(std::string& sink) const {
    switch (kind) {
        case Kind::UnsafePath:
            sink += "managed filesystem contains a reparse point or unsupported node";
            return;
        case Kind::Io:
            sink += "managed filesystem operation failed";
            return;
        case Kind::UnsafeRoot:
            sink += "managed installation root is unsafe";
            return;
        case Kind::DiskSpaceUnknown:
            sink += "free disk space could not be determined";
            return;
        case Kind::InsufficientDiskSpace:
            sink += "not enough free disk space for a recoverable installation";
            return;
    }
    // Only a cast can produce such a kind; say something rather than nothing.
    sink += "managed filesystem operation failed";
}

std::string FolderError::to_string() const {
    std::string text;
    fmt(text);
    return text;
}

}  // namespace tamsel::game_folder
