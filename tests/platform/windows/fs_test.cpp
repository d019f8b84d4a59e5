// The file primitives in Windows terms: reparse points as links, devices, child names that are
// never devices, read-only files, extended-length paths and the system's own codes.
#include "platform/fs.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file_writer.hpp"
#include "platform/volume.hpp"
#include "platform/windows/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

// Sorts by name so that comparisons don't depend on the order in which the system lists entries. A
// failed listing is recorded as a test failure and gives an empty list, so the caller carries on.
std::vector<std::pair<std::string, NodeType>> sorted_entries(const Directory& folder) {
    auto listed = folder.entries();
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().to_string());
    std::vector<std::pair<std::string, NodeType>> out;
    for (const auto& entry : listed.value_or(std::vector<DirectoryEntry>{})) {
        out.emplace_back(entry.name, entry.type);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Removes the child `name` of `parent` and everything in it, by relative names only (the scratch
// folder's own removal does not reach past MAX_PATH).
void remove_tree(const Directory& parent, const std::string& name) {
    // A failed ASSERT leaves just this call; the callers above it in the recursion go on with
    // their remaining entries.
    auto folder = parent.open_directory(name);
    ASSERT_TRUE(folder) << name;
    // value_or returns a vector of its own, which the loop keeps alive, so the names are collected
    // before the first removal changes the folder.
    for (const auto& entry : folder->entries().value_or(std::vector<DirectoryEntry>{})) {
        // A link to a folder is listed as a Symlink, so it takes the other branch and its target
        // is not entered.
        if (entry.type == NodeType::Directory) {
            remove_tree(*folder, entry.name);
        } else {
            EXPECT_TRUE(folder->remove_file(entry.name)) << entry.name;
        }
    }
    // Lets go of the folder before its name is removed, since on Windows an open handle can keep a
    // deleted folder in place and its parent from being empty.
    folder = Directory();
    const auto removed = parent.remove_directory(name);
    EXPECT_TRUE(removed) << name << ": " << (removed ? "" : removed.error().to_string());
}

// SetFileAttributesW replaces the whole set of attributes. FILE_ATTRIBUTE_NORMAL therefore clears
// the read-only bit along with the others that can be set this way.
void set_read_only(const stdfs::path& path, bool read_only) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(),
                                     read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

TEST(FsWindowsAttributes, DescribeFilesFoldersAndTheirIdentity) {
    TempDir dir;
    const auto path = dir.write("file", "12345");
    dir.write("other", "x");
    stdfs::create_directory(dir / "sub");

    // The modification time as the system keeps it (100 ns ticks since 1601).
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // The first term is the distance from 1601 to 1970 in ticks, the second 1,700,000,000 seconds
    // at ten million ticks each. The last 1234 ticks are 123,400 ns, which gives the FileTime
    // expected below.
    const ULONGLONG ticks = 116'444'736'000'000'000ULL + 1'700'000'000ULL * 10'000'000ULL + 1234;
    // FILETIME keeps the count as two 32-bit halves, the low one first.
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
    ::CloseHandle(handle);

    const auto file = own_attributes(path);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->type, NodeType::Regular);
    EXPECT_EQ(file->size, 5u);
    // Windows has no such mode bits, so the value is made up from the type and the read-only
    // attribute: 0666 for a writable file, 0444 for a read-only one, 0777 for the folder further
    // down.
    EXPECT_EQ(file->permissions, 0666u);
    EXPECT_EQ(file->modified, (FileTime{1'700'000'000, 123'400}));
    const auto again = target_attributes(path);
    const auto other = own_attributes(dir / "other");
    ASSERT_TRUE(again && other);
    // Identity is compared, not content or name: the same file asked for in two ways matches, and
    // its neighbour doesn't.
    EXPECT_TRUE(again->same_node(*file));
    EXPECT_FALSE(other->same_node(*file));

    set_read_only(path, true);
    const auto read_only = own_attributes(path);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->permissions, 0444u);
    // Made writable again, since a plain DeleteFileW refuses a read-only file and the scratch
    // folder still has to go.
    set_read_only(path, false);

    const auto folder = own_attributes(dir / "sub");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, NodeType::Directory);
    EXPECT_EQ(folder->permissions, 0777u);
    EXPECT_TRUE(directory_check(dir / "sub"));
    EXPECT_FALSE(regular_file_check(dir / "sub"));
    EXPECT_TRUE(regular_file_check(path));

    // The system's own codes: a missing name, and a missing folder on the way.
    const auto missing = own_attributes(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);
    const auto no_folder = target_attributes(dir / "missing" / "file");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().os_code, ERROR_PATH_NOT_FOUND);
    // The explicit length keeps the NUL inside the path. Cut at the NUL, it would name "file",
    // which exists, and the call would succeed instead of being refused.
    const auto nul = own_attributes(dir.path().wstring() + std::wstring(L"\\file\0x", 8));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
}

TEST(FsWindowsReparsePoints, AreLinksAndNeverFollowed) {
    TempDir dir;
    dir.write("file", "data");
    dir.write("real/inside", "secret");
    // make_link gives back a reason when it could not make the link, as Windows may ask for a
    // privilege to create one. The case is then skipped, not failed.
    if (auto none = testing::make_link(dir / "file-link", dir / "file")) GTEST_SKIP() << *none;
    if (auto none = testing::make_link(dir / "dir-link", dir / "real", true)) GTEST_SKIP() << *none;
    // A link to a missing target is optional here: where it can't be made, just the checks that
    // need it are left out.
    const bool dangling = !testing::make_link(dir / "dangling", dir / "victim");

    const auto own = own_attributes(dir / "file-link");
    const auto target = target_attributes(dir / "file-link");
    const auto file = own_attributes(dir / "file");
    ASSERT_TRUE(own && target && file);
    // own_attributes describes the link itself, while target_attributes goes through it and
    // reaches the node of "file".
    EXPECT_TRUE(own->is_symlink());
    EXPECT_TRUE(target->same_node(*file));
    EXPECT_FALSE(regular_file_check(dir / "file-link"));
    EXPECT_FALSE(directory_check(dir / "dir-link"));

    const auto opened = open_regular_file(dir / "file-link", FileAccess::Read);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, IoErrorKind::FilesystemLoop);
    const auto taken =
        open_regular_file(dir / "file-link", FileAccess::Write, FileCreation::CreateNew);
    // The link's name is already taken, so CreateNew reports that instead of a loop, and the file
    // behind the link stays untouched.
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, IoErrorKind::AlreadyExists);
    if (dangling) {
        // Both ways of creating are tried, because an open that followed the link would make
        // "victim" at its far end. The check after the loop shows that nothing appeared there.
        for (const auto creation : {FileCreation::CreateNew, FileCreation::OpenOrCreate}) {
            EXPECT_FALSE(open_regular_file(dir / "dangling", FileAccess::Write, creation));
        }
        EXPECT_FALSE(stdfs::exists(dir / "victim"));
    }

    const auto linked_root = Directory::open(dir / "dir-link");
    ASSERT_FALSE(linked_root);
    EXPECT_EQ(linked_root.error().kind, IoErrorKind::NotADirectory);
    auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);
    const auto child = root->open_directory("dir-link");
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, IoErrorKind::NotADirectory);
    const auto child_file = root->open_regular_file("file-link", FileAccess::Read);
    ASSERT_FALSE(child_file);
    EXPECT_EQ(child_file.error().kind, IoErrorKind::FilesystemLoop);
    // A link to a folder gives the link error and not IsADirectory: being a link is what counts,
    // whatever it points at.
    const auto child_folder_file = root->open_regular_file("dir-link", FileAccess::Read);
    ASSERT_FALSE(child_folder_file);
    EXPECT_EQ(child_folder_file.error().kind, IoErrorKind::FilesystemLoop);
    const auto listed = sorted_entries(*root);
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        std::pair{std::string("dir-link"), NodeType::Symlink}),
              listed.end());
    EXPECT_TRUE(root->own_attributes("dir-link")->is_symlink());
    // Although Windows marks such a link as a folder, it is removed as a file is; remove_directory
    // turns it down and leaves it for the next step.
    EXPECT_FALSE(root->remove_directory("dir-link"));

    // Removing a link removes the name only.
    ASSERT_TRUE(root->remove_file("dir-link"));
    ASSERT_TRUE(remove_file(dir / "file-link"));
    EXPECT_EQ(dir.read("real/inside"), "secret");
    EXPECT_EQ(dir.read("file"), "data");
}

TEST(FsWindowsOpen, RefusesFoldersAndDevices) {
    TempDir dir;
    dir.write("file", "data");
    stdfs::create_directory(dir / "sub");
    auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);

    // Both accesses must end in the same error, kind and text, whether the folder is reached by
    // path or by name.
    for (const auto access : {FileAccess::Read, FileAccess::Write}) {
        const auto by_path = open_regular_file(dir / "sub", access);
        ASSERT_FALSE(by_path);
        EXPECT_EQ(by_path.error(),
                  IoError::raised(IoErrorKind::IsADirectory, "not a regular file"));
        const auto by_name = root->open_regular_file("sub", access);
        ASSERT_FALSE(by_name);
        EXPECT_EQ(by_name.error(),
                  IoError::raised(IoErrorKind::IsADirectory, "not a regular file"));
    }
    // A pipe (opened by name, as a device is) is no regular file, whatever the access.
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\tamsel-fs-test-" + std::to_wstring(::GetCurrentProcessId());
    for (const auto access : {FileAccess::Read, FileAccess::ReadWrite}) {
        // The server end has to exist before the name can be opened. The name allows one instance,
        // so each pass makes its own and closes it before the next pass creates it again.
        const HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                                 PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        const auto device = open_regular_file(pipe_name, access);
        ::CloseHandle(server);
        // Checked after the server end is closed, because a failed ASSERT returns at once and
        // would leave the handle open.
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error(), IoError::raised(IoErrorKind::InvalidInput, "not a regular file"));
    }

    const auto file_as_folder = Directory::open(dir / "file");
    ASSERT_FALSE(file_as_folder);
    EXPECT_EQ(file_as_folder.error().kind, IoErrorKind::NotADirectory);
    const auto child_file_as_folder = root->open_directory("file");
    ASSERT_FALSE(child_file_as_folder);
    EXPECT_EQ(child_file_as_folder.error().kind, IoErrorKind::NotADirectory);
    const auto sync_file = sync_directory(dir / "file");
    ASSERT_FALSE(sync_file);
    EXPECT_EQ(sync_file.error().kind, IoErrorKind::NotADirectory);
}

TEST(FsWindowsDirectory, ChildNamesStayInTheFolderAndAreNeverDevices) {
    TempDir dir;
    // The names are tried one level down, so that "..\escape", if it were let through, would land
    // in the scratch folder and not outside it.
    stdfs::create_directory(dir / "inner");
    auto inner = Directory::open(dir / "inner");
    ASSERT_TRUE(inner);

    // Windows separators, drives and streams, and text that is not UTF-8.
    for (const std::string& name :
         {std::string("a\\b"), std::string("..\\escape"), std::string("C:"),
          std::string("file:stream"), std::string("\\\\server"), std::string("\xff")}) {
        // Asking to create makes a slip visible: "file:stream", for one, would otherwise be a
        // valid request for a named stream of a new file.
        const auto created =
            inner->open_regular_file(name, FileAccess::Write, FileCreation::CreateNew);
        ASSERT_FALSE(created) << name;
        EXPECT_EQ(created.error(),
                  IoError::raised(IoErrorKind::InvalidInput, "not a plain file name"));
        EXPECT_FALSE(inner->create_directory(name)) << name;
        EXPECT_FALSE(inner->own_attributes(name)) << name;
    }

    // Device names are files of the folder here, as the system's own calls would never make them.
    for (const char* name : {"CON", "nul.txt", "com1"}) {
        // Win32 path handling can take such names for devices, with an extension or in small
        // letters too. Opened relative to the folder, they have to come out as regular files.
        auto file = inner->open_regular_file(name, FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(file) << name << ": " << file.error().to_string();
        ASSERT_TRUE(file->write_all(name));
        EXPECT_TRUE(inner->own_attributes(name)->is_regular()) << name;
    }
    // Sorting goes by byte value, which puts capitals first: "CON" comes before "com1" because 'C'
    // is 0x43 and 'c' is 0x63.
    EXPECT_EQ(sorted_entries(*inner),
              (std::vector<std::pair<std::string, NodeType>>{{"CON", NodeType::Regular},
                                                             {"com1", NodeType::Regular},
                                                             {"nul.txt", NodeType::Regular}}));
    // Letter case does not tell names apart.
    const auto upper = inner->own_attributes("NUL.TXT");
    const auto lower = inner->own_attributes("nul.txt");
    ASSERT_TRUE(upper && lower);
    EXPECT_TRUE(upper->same_node(*lower));
    // Removed through the folder as they were made, since a removal by ordinary path could mistake
    // these names for devices.
    for (const char* name : {"CON", "nul.txt", "com1"}) EXPECT_TRUE(inner->remove_file(name));
    EXPECT_TRUE(sorted_entries(*inner).empty());
}

TEST(FsWindowsDirectory, NamesBeyondAsciiRoundTrip) {
    TempDir dir;
    auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);
    // Cyrillic, a Latin letter with a mark, a symbol and one past the 16-bit range.
    const std::string name =
        "\xD0\xBD\xD0\xBE\xD1\x82\xD1\x8B-\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E";
    ASSERT_TRUE(root->create_directory(name));
    const auto listed = sorted_entries(*root);
    ASSERT_EQ(listed.size(), 1u);
    // The name comes back byte for byte after going to UTF-16 and back. Its last character takes
    // four bytes in UTF-8 and a surrogate pair in UTF-16.
    EXPECT_EQ(listed[0].first, name);
    // A path built from u8string reads the bytes as UTF-8; built from std::string, it would go
    // through the narrow code page and could name something else.
    EXPECT_TRUE(directory_check(dir.path() / std::u8string(name.begin(), name.end())));
    ASSERT_TRUE(root->remove_directory(name));
}

TEST(FsWindowsDirectory, DeletesReadOnlyFilesAndTellsFoldersFromFiles) {
    TempDir dir;
    dir.write("a/read-only", "kept?");
    dir.write("a/other-read-only", "kept?");
    dir.write("a/full/inside", "x");
    set_read_only(dir / "a" / "read-only", true);
    set_read_only(dir / "a" / "other-read-only", true);
    auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);
    auto a = root->open_directory("a");
    ASSERT_TRUE(a);

    const auto folder_as_file = a->remove_file("full");
    ASSERT_FALSE(folder_as_file);
    EXPECT_EQ(folder_as_file.error().kind, IoErrorKind::IsADirectory);
    const auto path_folder_as_file = remove_file(dir / "a" / "full");
    ASSERT_FALSE(path_folder_as_file);
    EXPECT_EQ(path_folder_as_file.error().kind, IoErrorKind::IsADirectory);
    // The refusal must also leave the file there, as it is removed properly further down.
    const auto file_as_folder = a->remove_directory("read-only");
    ASSERT_FALSE(file_as_folder);
    EXPECT_EQ(file_as_folder.error().kind, IoErrorKind::NotADirectory);
    // "full" still holds "inside", so the removal is refused without touching its content.
    const auto not_empty = a->remove_directory("full");
    ASSERT_FALSE(not_empty);
    EXPECT_EQ(not_empty.error().kind, IoErrorKind::DirectoryNotEmpty);
    const auto exists = a->create_directory("full");
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().kind, IoErrorKind::AlreadyExists);
    const auto missing = a->remove_file("missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

    // Read-only files go as on Linux, by name in a folder and by path.
    EXPECT_TRUE(a->remove_file("read-only"));
    EXPECT_TRUE(remove_file(dir / "a" / "other-read-only"));
    // Both read-only files are gone, and the refused calls above left the folder in place.
    EXPECT_EQ(testing::names_in(dir / "a"), std::vector<std::string>{"full"});
}

TEST(FsWindowsDirectory, ListsRenamesAndSyncs) {
    TempDir dir;
    dir.write("a/f", "content");
    dir.write("a/g", "replaced");
    stdfs::create_directory(dir / "a" / "b");
    auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);
    auto a = root->open_directory("a");
    ASSERT_TRUE(a);
    const std::vector<std::pair<std::string, NodeType>> expected{
        {"b", NodeType::Directory}, {"f", NodeType::Regular}, {"g", NodeType::Regular}};
    EXPECT_EQ(sorted_entries(*a), expected);
    EXPECT_EQ(sorted_entries(*a), expected);  // a second listing starts from the beginning again

    // Over a file it replaces; onto a folder the system refuses and nothing moves.
    ASSERT_TRUE(a->rename("f", *a, "g"));
    EXPECT_EQ(dir.read("a/g"), "content");
    const auto onto_folder = a->rename("g", *a, "b");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(dir.read("a/g"), "content");
    // The same call moves between folders: "g" leaves "a" and turns up in the root as "moved".
    ASSERT_TRUE(a->rename("g", *root, "moved"));
    EXPECT_EQ(dir.read("moved"), "content");
    // "g" has just moved away, so a missing source is reported and "again" is not made.
    const auto gone = a->rename("g", *root, "again");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, IoErrorKind::NotFound);

    EXPECT_TRUE(a->sync());
    EXPECT_TRUE(root->sync());
    EXPECT_TRUE(sync_directory(dir.path()));
    EXPECT_TRUE(root->attributes()->is_directory());
}

TEST(FsWindowsRename, ReplaceMovesOverAFileAndReportsFailures) {
    TempDir dir;
    dir.write("new", "fresh");
    dir.write("old", "stale");
    stdfs::create_directory(dir / "folder");

    ASSERT_TRUE(rename_replace(dir / "new", dir / "old"));
    EXPECT_EQ(dir.read("old"), "fresh");
    EXPECT_FALSE(stdfs::exists(dir / "new"));

    // The call that worked above, repeated: its source is gone now, and the target must keep what
    // the first call put there.
    const auto missing = rename_replace(dir / "new", dir / "old");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);
    const auto onto_folder = rename_replace(dir / "old", dir / "folder");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().kind, IoErrorKind::PermissionDenied);
    // The failed move onto the folder left its source in place, with its content whole.
    EXPECT_EQ(dir.read("old"), "fresh");
}

// A program held to be started keeps its name its own: while it is open it cannot be written,
// replaced, renamed or deleted, though it can still be read and started. (Windows keeps a folder
// above it from moving too; Wine does not, so that is not asked here.)
TEST(FsWindowsDirectory, AProgramHeldToBeStartedCannotBeMovedOrChanged) {
    TempDir dir;
    dir.write("app/program.exe", "MZ program");
    dir.write("other.exe", "MZ other");
    auto folder = Directory::open(dir / "app");
    ASSERT_TRUE(folder);
    auto held = folder->open_program("program.exe");
    ASSERT_TRUE(held) << held.error().to_string();
    const auto program = (dir / "app/program.exe").wstring();

    // The attempts go to the system directly, so a refusal comes from the way the program is held
    // open and not from a check in the file primitives.
    EXPECT_FALSE(
        ::MoveFileExW((dir / "other.exe").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::MoveFileExW(program.c_str(), (dir / "moved.exe").c_str(), 0));
    EXPECT_FALSE(::DeleteFileW(program.c_str()));
    // FILE_SHARE_READ tolerates the reader already there. With no sharing, the open would fail
    // because of that reader and prove nothing about whether it lets others write.
    const HANDLE writer = ::CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    // Opening by path for reading still works, and so does reading through the held handle on the
    // next line.
    EXPECT_EQ(dir.read("app/program.exe"), "MZ program");
    EXPECT_EQ(held->read_all().value_or(""), "MZ program");

    // Let go, it is an ordinary file again.
    *held = File();
    EXPECT_TRUE(
        ::MoveFileExW((dir / "other.exe").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST(FsWindowsFile, CopiesTheRestOfASourceFromItsPosition) {
    // An odd size of about three million bytes, so a copy done in blocks of a usual size needs
    // several rounds and ends with a partial one.
    std::string content(3'000'017, '\0');
    // Values wrap at 256, so i = 20 gives 261, kept as 5. Neighbouring bytes differ, and a copy
    // that is off by one shows.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 1);
    TempDir dir;
    const auto source_path = dir.write("source", content);
    auto source = open_regular_file(source_path, FileAccess::Read);
    auto target = open_regular_file(dir / "copy", FileAccess::Write, FileCreation::CreateNew);
    ASSERT_TRUE(source && target);
    std::array<std::uint8_t, 5> head{};
    // Moves the source's position to 5, and the copy has to start there instead of at the
    // beginning.
    ASSERT_EQ(source->read_some(head), head.size());
    ASSERT_TRUE(target->write_all("pre"));
    ASSERT_TRUE(target->copy_from(*source));
    // Lands right after the copied bytes only if copy_from leaves the target's position at their
    // end.
    ASSERT_TRUE(target->write_all("post"));
    EXPECT_EQ(testing::read_file(dir / "copy"), "pre" + content.substr(5) + "post");
    // Five bytes were skipped, and "pre" and "post" add 3 + 4 = 7, so the size is 3,000,019.
    EXPECT_EQ(target->size(), content.size() - 5 + 7);
}

TEST(FsWindowsFile, PermissionsKeepOnlyTheReadOnlyBit) {
    TempDir dir;
    auto file = open_regular_file(dir / "f", FileAccess::Write, FileCreation::CreateNew);
    ASSERT_TRUE(file);
    // No write bit is set in 0444, so the file becomes read-only. The open file and its path must
    // both report it.
    ASSERT_TRUE(file->set_permissions(0444));
    EXPECT_EQ(file->attributes()->permissions, 0444u);
    EXPECT_EQ(own_attributes(dir / "f")->permissions, 0444u);
    // 0755 holds a write bit, which clears the read-only attribute. Its execute bits have nowhere
    // to be kept, so the file reads back as 0666.
    ASSERT_TRUE(file->set_permissions(0755));
    EXPECT_EQ(own_attributes(dir / "f")->permissions, 0666u);
}

// A pipe's end read as a File: what was written, then its end once the writer has closed.
TEST(FsWindowsFile, APipeEndsWhenItsWriterCloses) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    // The two File objects take over the raw handles, so no CloseHandle follows.
    File reader(read_end);
    File writer(write_end);
    EXPECT_EQ(reader.attributes()->type, NodeType::Other);
    ASSERT_TRUE(writer.write_all("through"));
    // Closed before the read: read_all goes on until the end of the pipe, and with a writer still
    // open in this same thread it would wait for ever.
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(reader.read_all(), "through");
    std::uint8_t byte = 0;
    // Past the end a read gives 0 bytes, not an error, although Windows itself reports a broken
    // pipe there.
    EXPECT_EQ(reader.read_some(std::span(&byte, 1)), 0u);
}

// Folders named `part` inside one another below `root` until the path is past MAX_PATH, made by
// relative names (which know no such limit).
stdfs::path make_deep(const stdfs::path& root, const std::string& part) {
    auto folder = Directory::open(root);
    EXPECT_TRUE(folder);
    stdfs::path deep = root;
    // MAX_PATH is 260, so the loop runs until the path is longer than 300. With a 40-character
    // part, each round adds 41 characters counting the separator, and the result is at most 341 if
    // the root is short.
    while (folder && deep.native().size() <= MAX_PATH + 40) {
        EXPECT_TRUE(folder->create_directory(part));
        auto next = folder->open_directory(part);
        EXPECT_TRUE(next);
        if (!next) break;
        // The child takes its parent's place, so a single folder is held however deep the chain
        // goes, and none once the function returns.
        folder = std::move(*next);
        deep /= part;
    }
    return deep;
}

void remove_deep(const stdfs::path& root, const std::string& part) {
    // Starting from the short root path, it undoes make_deep one relative name at a time, along
    // with whatever a case left inside, and then checks that the root is empty.
    auto folder = Directory::open(root);
    ASSERT_TRUE(folder);
    remove_tree(*folder, part);
    EXPECT_TRUE(testing::names_in(root).empty());
}

// Past MAX_PATH every call takes the extended-length form.
TEST(FsWindowsPaths, WorkPastTheShortPathLimit) {
    TempDir dir;
    const std::string part(40, 'd');
    const stdfs::path deep = make_deep(dir.path(), part);
    // Makes sure the case tests what it is meant to: a shorter path would pass without the
    // extended-length form.
    ASSERT_GT(deep.native().size(), MAX_PATH);

    ASSERT_TRUE(Directory::open(deep));
    EXPECT_TRUE(directory_check(deep));
    {
        // The block ends the file's life here, so it is closed before it is read back and renamed.
        auto file = open_regular_file(deep / "file", FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(file) << file.error().to_string();
        ASSERT_TRUE(file->write_all("deep"));
    }
    EXPECT_EQ(read_file_limited(deep / "file", 100), "deep");
    EXPECT_TRUE(own_attributes(deep / "file")->is_regular());
    ASSERT_TRUE(rename_replace(deep / "file", deep / "moved"));
    EXPECT_TRUE(sync_directory(deep));
    // A failed query turns into 0 and so fails the comparison too.
    EXPECT_GT(available_space(deep).value_or(0), 0u);

    {
        // A path past the limit has to work for the writer's whole course, from opening to the
        // commit that puts "doc" in place.
        auto writer = AtomicFileWriter::open(deep / "doc");
        ASSERT_TRUE(writer) << writer.error().to_string();
        ASSERT_TRUE(writer->file().write_all("atomic"));
        ASSERT_TRUE(writer->commit());
    }
    EXPECT_EQ(read_file_limited(deep / "doc", 100), "atomic");

    ASSERT_TRUE(remove_file(deep / "moved"));
    EXPECT_FALSE(own_attributes(deep / "moved"));
    // "doc" is still there and goes with the tree.
    remove_deep(dir.path(), part);
}

// The final path past MAX_PATH too, where the system names one (Wine 8 answers ERROR_MORE_DATA
// there whatever the buffer).
TEST(FsWindowsPaths, RealPathPastTheShortPathLimit) {
    TempDir dir;
    const std::string part(40, 'r');
    const stdfs::path deep = make_deep(dir.path(), part);
    {
        // The prefix makes Windows take the path as written and lifts the MAX_PATH limit for this
        // direct call.
        const std::wstring extended = L"\\\\?\\" + deep.native();
        // A folder can be opened with CreateFileW only when FILE_FLAG_BACKUP_SEMANTICS is given.
        const HANDLE handle = ::CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Room for the longest path Windows allows, so a length of 0 means a real failure and not
        // a short buffer.
        std::wstring buffer(32'768, L'\0');
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        // Taken before CloseHandle, which could overwrite it.
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        if (length == 0) {
            // The skip returns at once, so the deep tree has to be removed first.
            remove_deep(dir.path(), part);
            GTEST_SKIP() << "this system names no final path past MAX_PATH (error " << error << ")";
        }
    }
    // Written plainly, however long: the calls add the prefix themselves.
    const auto real = real_path(deep);
    ASSERT_TRUE(real) << real.error().to_string();
    EXPECT_FALSE(real->native().starts_with(L"\\\\?\\"));
    EXPECT_GT(real->native().size(), MAX_PATH);
    // Compared by identity, as the text may differ from `deep` where the scratch path holds a
    // short name or a link.
    EXPECT_TRUE(own_attributes(*real)->same_node(*own_attributes(deep)));
    remove_deep(dir.path(), part);
}

}  // namespace
}  // namespace tamsel::platform
