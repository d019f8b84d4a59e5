/*
 * Pins down the text of I/O errors: the name of every error kind, and how kind, system number and
 * message are joined into one string.
 */
#include "platform/io_error.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tamsel::platform {
namespace {

TEST(IoErrorKind, NamesEveryClassInDeclarationOrder) {
    constexpr std::string_view expected[] = {
        "NotFound",
        "PermissionDenied",
        "ConnectionRefused",
        "ConnectionReset",
        "HostUnreachable",
        "NetworkUnreachable",
        "ConnectionAborted",
        "NotConnected",
        "AddrInUse",
        "AddrNotAvailable",
        "NetworkDown",
        "BrokenPipe",
        "AlreadyExists",
        "WouldBlock",
        "NotADirectory",
        "IsADirectory",
        "DirectoryNotEmpty",
        "ReadOnlyFilesystem",
        "FilesystemLoop",
        "StaleNetworkFileHandle",
        "InvalidInput",
        "InvalidData",
        "TimedOut",
        "WriteZero",
        "StorageFull",
        "NotSeekable",
        "QuotaExceeded",
        "FileTooLarge",
        "ResourceBusy",
        "ExecutableFileBusy",
        "Deadlock",
        "CrossesDevices",
        "TooManyLinks",
        "InvalidFilename",
        "ArgumentListTooLong",
        "Interrupted",
        "Unsupported",
        "UnexpectedEof",
        "OutOfMemory",
        "InProgress",
        "Other",
        "Uncategorized",
    };
    // A kind added without a name here stops the build. The loop casts each index to a kind, so it
    // needs the values to run from 0 without gaps; two kinds swapped in the declaration fail at
    // their index.
    static_assert(std::size(expected) == io_error_kind_count);
    for (std::size_t i = 0; i < io_error_kind_count; ++i) {
        EXPECT_EQ(to_string(static_cast<IoErrorKind>(i)), expected[i]) << "index " << i;
    }
}

TEST(IoError, RaisedFailuresHaveNoSystemNumberAndTellTheirParts) {
    const IoError raised = IoError::raised(IoErrorKind::InvalidInput, "path is a directory");
    EXPECT_EQ(raised.kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(raised.os_code, std::nullopt);
    EXPECT_EQ(raised.message, "path is a directory");

    // The kind's name always comes first. A message follows after ": ", a system number as "(os
    // error N)" with its sign kept, and neither leaves the bare name. A default-built error has
    // the kind Other.
    const struct {
        IoError error;
        std::string_view text;
    } cases[] = {
        {raised, "InvalidInput: path is a directory"},
        {IoError{IoErrorKind::NotFound, 2, {}}, "NotFound (os error 2)"},
        {IoError{IoErrorKind::Uncategorized, -5, {}}, "Uncategorized (os error -5)"},
        {IoError{}, "Other"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace tamsel::platform
