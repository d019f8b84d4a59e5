// Feeds arbitrary bytes, written to a file, to the ZIP extraction under both rule sets the code
// has (the Java runtime's and Note Block Studio's), each time into a fresh folder below a fresh
// game directory in a scratch folder of this process. Asserts: nothing appears outside the
// destination folder, which stays a real folder; nothing in it is a link or anything but a folder
// or a regular file, and no file is writable by group or others, setuid, setgid or sticky; a
// refusal of the plan (limits, names, free space) leaves the destination empty; a finished
// extraction holds no more than the rules allow. Free space is reported as the reserve plus 64 MiB,
// which also caps what one run may write.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz_support.hpp"
#include "game_folder/archive_extraction.hpp"
#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"
#include "java_runtime/archive_extraction.hpp"
#include "music/studio_package.hpp"

namespace {

namespace stdfs = std::filesystem;
using tamsel::game_folder::ExtractionError;
using tamsel::game_folder::ExtractionRules;
using tamsel::game_folder::FolderError;

constexpr std::uint64_t allowed_writes = 64ull << 20;

const tamsel::fuzz::ScratchFolder& scratch() {
    static const tamsel::fuzz::ScratchFolder folder("archive");
    return folder;
}

struct Tree {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Walks `run` without following links and checks where everything lies and what it is.
Tree inspect(const stdfs::path& run, const stdfs::path& destination) {
    Tree tree;
    std::error_code error;
    for (stdfs::recursive_directory_iterator it(run, error), end; it != end; it.increment(error)) {
        FUZZ_REQUIRE(!error, "the run folder could not be walked");
        const stdfs::path& path = it->path();
        struct stat attributes {};
        FUZZ_REQUIRE(lstat(path.c_str(), &attributes) == 0, "an entry vanished");
        if (path == run / "archive.zip" || path == run / "game" || path == destination) {
            FUZZ_REQUIRE(path == run / "archive.zip" ? S_ISREG(attributes.st_mode)
                                                     : S_ISDIR(attributes.st_mode),
                         "the archive, the game directory or the destination was replaced");
            continue;
        }

        const auto relative = path.lexically_relative(destination);
        FUZZ_REQUIRE(!relative.empty() && *relative.begin() != "..",
                     "something was written outside the destination");
        FUZZ_REQUIRE(S_ISDIR(attributes.st_mode) || S_ISREG(attributes.st_mode),
                     "a link or a special file was created");
        if (S_ISREG(attributes.st_mode)) {
            FUZZ_REQUIRE((attributes.st_mode & 07000) == 0, "a file got setuid, setgid or sticky");
            FUZZ_REQUIRE((attributes.st_mode & 0022) == 0,
                         "a file is writable by its group or others");
            tree.bytes += static_cast<std::uint64_t>(attributes.st_size);
        }
        ++tree.entries;
    }
    FUZZ_REQUIRE(!error, "the run folder could not be walked");
    return tree;
}

bool refused_by_the_plan(const ExtractionError& error) {
    using Kind = ExtractionError::Kind;
    if (error.kind() == Kind::ArchiveLimits || error.kind() == Kind::UnsafePath) return true;
    const FolderError* folder = error.folder_error();
    return folder != nullptr && folder->kind == FolderError::Kind::InsufficientDiskSpace;
}

void extract(const std::uint8_t* data, std::size_t size, const ExtractionRules& rules) {
    const stdfs::path run = scratch().path() / "run";
    const stdfs::path base = run / "game";
    const stdfs::path destination = base / "dest";
    std::error_code error;
    stdfs::remove_all(run, error);
    FUZZ_REQUIRE(!error, "the last run's folder could not be removed");
    FUZZ_REQUIRE(stdfs::create_directories(destination, error) && !error,
                 "the destination could not be made");
    {
        std::ofstream archive(run / "archive.zip", std::ios::binary);
        archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_REQUIRE(archive.good(), "the archive could not be written");
    }

    const tamsel::game_folder::FreeSpaceProbe free_space =
        [](const stdfs::path&) -> std::expected<std::uint64_t, FolderError> {
        return tamsel::game_folder::extraction_space_reserve + allowed_writes;
    };
    // The game directory is made afresh each run, so its root is opened each run, as a command
    // opens it once for everything it does below.
    const auto game = tamsel::game_folder::GameFolder::open(base);
    FUZZ_REQUIRE(game.has_value(), "the scratch game directory could not be opened");
    const auto extracted = tamsel::game_folder::extract_zip_archive(
        *game, run / "archive.zip", base, destination, rules, free_space);
    const Tree tree = inspect(run, destination);
    if (!extracted) {
        FUZZ_REQUIRE(!extracted.error().to_string().empty(), "a refusal without a name");
        if (refused_by_the_plan(extracted.error())) {
            FUZZ_REQUIRE(tree.entries == 0, "a refused archive left something behind");
        }
        return;
    }
    FUZZ_REQUIRE(tree.bytes <= rules.max_total_size && tree.bytes <= allowed_writes,
                 "an extraction wrote more than its limits allow");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    extract(data, size, tamsel::java_runtime::runtime_archive_rules);
    extract(data, size, tamsel::music::studio_archive_rules);
    return 0;
}
