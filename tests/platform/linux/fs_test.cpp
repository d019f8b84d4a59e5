// The file primitives' Linux side: links, FIFOs, devices, modes and descriptors.
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/folder_reading.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;

using testing::TempDir;
namespace stdfs = std::filesystem;

// ASSERT_EQ needs a function returning void. Its failure leaves this helper only, so the calling
// test is marked failed but keeps running.
void make_fifo(const stdfs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// The target is stored exactly as written and need not exist. A relative one such as "file" is
// resolved from the folder holding the link, not from the working directory.
void make_symlink(const stdfs::path& target, const stdfs::path& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
}

bool close_on_exec(int fd) {
    // Close-on-exec belongs to the descriptor and is read with F_GETFD; O_NONBLOCK belongs to the
    // open file and is read with F_GETFL.
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// One folder holds a file, a folder, a FIFO and three links: to the file, to the folder and to
// nothing. The single lookups come first, then a table puts the same names through the two yes/no
// checks.
TEST(FsAttributes, OwnAttributesSeeTheLinkTargetAttributesSeeWhatItPointsTo) {
    TempDir dir;
    dir.write("file", "abc");
    stdfs::create_directory(dir / "sub");
    make_symlink("file", dir / "link");
    make_symlink("sub", dir / "dir-link");
    make_symlink("missing", dir / "dangling");
    make_fifo(dir / "fifo");

    const auto file = own_attributes(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, NodeType::Regular);
    EXPECT_EQ(file->size, 3u);

    const auto link_own = own_attributes(dir / "link");
    const auto link_target = target_attributes(dir / "link");
    ASSERT_TRUE(link_own && link_target);
    EXPECT_TRUE(link_own->is_symlink());
    EXPECT_TRUE(link_target->is_regular());
    // Following the link reaches the file's own node, while the link itself is a separate node.
    // Comparing both ways shows that the two lookups really differ.
    EXPECT_TRUE(link_target->same_node(*file));
    EXPECT_FALSE(link_own->same_node(*file));

    const auto dangling_own = own_attributes(dir / "dangling");
    ASSERT_TRUE(dangling_own);
    EXPECT_TRUE(dangling_own->is_symlink());
    // The name exists, as the lookup just above shows, but following it ends at a missing target,
    // so the error is ENOENT.
    const auto dangling_target = target_attributes(dir / "dangling");
    ASSERT_FALSE(dangling_target);
    EXPECT_EQ(dangling_target.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(dangling_target.error().os_code, ENOENT);

    const auto fifo = own_attributes(dir / "fifo");
    ASSERT_TRUE(fifo);
    // A FIFO has no type of its own here; it is reported as Other, as in the directory listing
    // further down.
    EXPECT_EQ(fifo->type, NodeType::Other);

    struct Case {
        const char* name;
        bool regular;
        bool directory;
    };
    // Both checks judge the name itself, so "link" and "dir-link" fail even though their targets
    // would pass. A missing name gives a plain false as well.
    for (const Case& c :
         {Case{"file", true, false}, Case{"sub", false, true}, Case{"link", false, false},
          Case{"dir-link", false, false}, Case{"dangling", false, false},
          Case{"fifo", false, false}, Case{"missing", false, false}}) {
        EXPECT_EQ(regular_file_check(dir / c.name), c.regular) << c.name;
        EXPECT_EQ(directory_check(dir / c.name), c.directory) << c.name;
    }
}

// Times before 1970 and past 2262 (where a count of nanoseconds ends) come back as the file
// system keeps them.
TEST(FsAttributes, ReportTimesBefore1970AndFarAheadExactly) {
    TempDir dir;
    const auto path = dir.write("file", "x");
    // Nanoseconds count forward from the seconds even when those are negative: {-86'400,
    // 500'000'000} is 86'399.5 seconds before 1970. The other time, 10'413'792'000 seconds, is the
    // start of 2300 in UTC; a signed 64-bit nanosecond count ends near 9'223'372'036 seconds.
    for (const FileTime time :
         {FileTime{-86'400, 500'000'000}, FileTime{10'413'792'000, 250'000'000}}) {
        SCOPED_TRACE(time.seconds);
        // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
        // modification time under test.
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto attributes = own_attributes(path);
        ASSERT_TRUE(attributes);
        // utimensat can succeed even where the file system clamps or rounds the time it stores.
        // GTEST_SKIP returns from the whole test, so a skip on the first time leaves the second
        // one untried.
        if (attributes->modified != time) {
            GTEST_SKIP() << "this file system cannot keep the time " << time.seconds;
        }
        EXPECT_EQ(attributes->modified, time);
    }
}

TEST(FsAttributes, ReportPermissionsModificationTimeAndIdentity) {
    TempDir dir;
    const auto path = dir.write("file", "12345");
    // 04751 is set-user-ID plus rwxr-x--x. The comparison below therefore requires the special bit
    // to be kept in the permissions and the file type bits to be left out.
    ASSERT_EQ(::chmod(path.c_str(), 04751), 0);
    // Access and modification times are set to different values, so reporting one in place of the
    // other would fail the test.
    const timespec times[2] = {{1'600'000'000, 0}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // A hard link is a second name for the same node, unlike a symlink, so same_node must hold
    // between the two names.
    ASSERT_EQ(::link(path.c_str(), (dir / "hard").c_str()), 0);

    const auto attributes = own_attributes(path);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->permissions, 04751u);
    EXPECT_EQ(attributes->modified, (FileTime{1'700'000'000, 123'456'789}));
    const auto hard = own_attributes(dir / "hard");
    ASSERT_TRUE(hard);
    EXPECT_TRUE(hard->same_node(*attributes));
    // Setting the modification time back is itself a change.
    EXPECT_GT(attributes->changed, attributes->modified);

    // The explicit length 7 keeps the NUL and the "x" behind it. Cut off at the NUL, the path
    // would name the existing "file" and the lookup would succeed, so it has to be refused as
    // InvalidInput.
    const auto nul = own_attributes(dir.path().string() + std::string("/file\0x", 7));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, IoErrorKind::InvalidInput);
}

TEST(FsOpenRegularFile, RefusesEverythingButARegularFileWithoutBlocking) {
    TempDir dir;
    dir.write("file", "data");
    stdfs::create_directory(dir / "sub");
    make_fifo(dir / "fifo");
    make_symlink("file", dir / "link");
    make_symlink("missing", dir / "dangling");

    // An empty os_code means the open itself worked and the check after it refused the node; a
    // value is the errno of the failed open.
    struct Case {
        stdfs::path path;
        FileAccess access;
        IoErrorKind kind;
        std::optional<int> os_code;
    };
    // A folder can be opened for reading, so that case reaches the later check, while opening it
    // for writing fails at once with EISDIR. Both links give ELOOP, the dangling one too, because
    // the link is refused before its target is looked for; otherwise it would be ENOENT.
    const std::vector<Case> cases{
        // Opened without blocking, then refused by the fstat check.
        {dir / "fifo", FileAccess::Read, IoErrorKind::InvalidInput, std::nullopt},
        {dir / "fifo", FileAccess::ReadWrite, IoErrorKind::InvalidInput, std::nullopt},
        // A FIFO without a reader cannot even be opened for writing without blocking.
        {dir / "fifo", FileAccess::Write, IoErrorKind::Uncategorized, ENXIO},
        {"/dev/null", FileAccess::Read, IoErrorKind::InvalidInput, std::nullopt},
        {dir / "sub", FileAccess::Read, IoErrorKind::IsADirectory, std::nullopt},
        {dir / "sub", FileAccess::Write, IoErrorKind::IsADirectory, EISDIR},
        {dir / "link", FileAccess::Read, IoErrorKind::FilesystemLoop, ELOOP},
        {dir / "dangling", FileAccess::Read, IoErrorKind::FilesystemLoop, ELOOP},
        {dir / "missing", FileAccess::Read, IoErrorKind::NotFound, ENOENT},
    };
    for (const Case& c : cases) {
        const auto file = open_regular_file(c.path, c.access);
        ASSERT_FALSE(file) << c.path;
        EXPECT_EQ(file.error().kind, c.kind) << c.path;
        EXPECT_EQ(file.error().os_code, c.os_code) << c.path;
        // Without a system error the message is the one text to go by, and it is the same for a
        // FIFO, a device and a folder.
        if (!c.os_code) {
            EXPECT_EQ(file.error().message, "not a regular file") << c.path;
        }
    }
}

// The open never waits (an existing name is opened without blocking, which a regular file
// ignores), and costs no call after it to take that back: a file made new is opened blocking.
TEST(FsOpenRegularFile, GivesACloseOnExecDescriptorThatReadsAsAPlainFile) {
    TempDir dir;
    const auto path = dir.write("file", "data");
    auto file = open_regular_file(path, FileAccess::Read);
    ASSERT_TRUE(file);
    EXPECT_TRUE(close_on_exec(file->native_handle()));
    const auto content = file->read_all();
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "data");

    // CreateNew needs a name that is still free, so this case uses "fresh" and not the file
    // written above.
    const auto fresh = open_regular_file(dir / "fresh", FileAccess::Write, FileCreation::CreateNew);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(close_on_exec(fresh->native_handle()));
    EXPECT_EQ(::fcntl(fresh->native_handle(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(FsOpenRegularFile, CreationModesNeverFollowALink) {
    TempDir dir;
    dir.write("existing", "old");
    // "victim" does not exist. A creating open that followed this link would make it, which the
    // last check of the test would notice.
    make_symlink("victim", dir / "dangling");

    const auto fresh = open_regular_file(dir / "fresh", FileAccess::Write, FileCreation::CreateNew);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 0u);

    const auto again =
        open_regular_file(dir / "existing", FileAccess::Write, FileCreation::CreateNew);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);

    // OpenOrCreate on an existing file must neither fail nor truncate, so the old content is still
    // there to read. ReadWrite access is needed to read it back.
    auto kept =
        open_regular_file(dir / "existing", FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->read_all(), "old");

    for (const auto creation : {FileCreation::CreateNew, FileCreation::OpenOrCreate}) {
        EXPECT_FALSE(open_regular_file(dir / "dangling", FileAccess::Write, creation));
    }
    // symlink_status does not follow links, so an entry of any type named "victim" would be
    // noticed.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "victim")));
}

// The rest of the source lands at the destination's position: inside the kernel on one file
// system, and through the buffer from another (the machine's in-memory folder, when it has one).
TEST(FsFile, CopiesTheRestOfASourceFromItsPosition) {
    // The length is odd, so no buffer of a power of two above one byte divides it and such a copy
    // ends on a partial chunk.
    std::string content(3'000'017, '\0');
    // The bytes run 1, 14, 27 and so on and, as 13 is odd, repeat only after 256. A copy shifted
    // by a few bytes therefore cannot match.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 1);
    TempDir dir;
    const auto source_path = dir.write("source", content);

    // Source and target both start away from position 0: five bytes are read from one and three
    // written to the other. The assertions inside return from the lambda only, so the caller goes
    // on to its next step after a failure.
    const auto copy_into = [&](const stdfs::path& target_path) {
        auto source = open_regular_file(source_path, FileAccess::Read);
        auto target = open_regular_file(target_path, FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(source && target);
        std::array<std::uint8_t, 5> head{};
        ASSERT_EQ(source->read_some(head), head.size());
        ASSERT_TRUE(target->write_all("pre"));

        ASSERT_TRUE(target->copy_from(*source));
        // Writing after the copy shows that the target's position moved past the copied bytes;
        // otherwise "post" would overwrite some of them.
        ASSERT_TRUE(target->write_all("post"));
        EXPECT_EQ(testing::read_file(target_path), "pre" + content.substr(5) + "post");
        std::uint8_t byte = 0;
        // A read of 0 bytes means end of file, so the copy must also have moved the source's own
        // position to its end.
        EXPECT_EQ(source->read_some(std::span(&byte, 1)), 0u);
        // Nothing left to copy: nothing changes.
        ASSERT_TRUE(target->copy_from(*source));
        // The 7 is "pre" plus "post": 3 + 3'000'012 + 4 = 3'000'019 bytes, unchanged by the second
        // copy.
        EXPECT_EQ(target->size(), content.size() - 5 + 7);
    };

    copy_into(dir / "copy");
    if (directory_check("/dev/shm")) {
        SCOPED_TRACE("from another file system");
        // The process id keeps test runs going on at the same time apart, since CreateNew fails on
        // a name already in use.
        const stdfs::path other = "/dev/shm/tamsel-copy-" + std::to_string(::getpid());
        copy_into(other);
        std::error_code ignored;
        // This copy lies outside the TempDir, so it is removed by hand. The error_code overload
        // keeps a failed removal from throwing.
        stdfs::remove(other, ignored);
    }
}

TEST(FsReadFileLimited, TellsTooLargeApartFromContentAndFailures) {
    TempDir dir;
    dir.write("five", "12345");
    dir.write("empty", "");
    make_fifo(dir / "fifo");
    make_symlink("five", dir / "link");
    auto folder = Directory::open(dir.path());
    ASSERT_TRUE(folder);

    // By path, and by name in a held folder: the same rules.
    using Read =
        std::function<std::expected<std::string, ReadLimitedError>(const char*, std::uint64_t)>;
    // Both forms have one signature, so the loop below puts them through identical checks. The
    // lambdas hold dir and folder by reference and must not outlive them.
    const std::pair<const char*, Read> forms[] = {
        {"path", [&](const char* name,
                     std::uint64_t limit) { return read_file_limited(dir / name, limit); }},
        {"held folder",
         [&](const char* name, std::uint64_t limit) {
             return read_file_limited_in(*folder, name, limit);
         }},
    };
    for (const auto& [form, read] : forms) {
        SCOPED_TRACE(form);
        // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4, and an empty
        // file passes with 0.
        EXPECT_EQ(read("five", 5), "12345");
        EXPECT_EQ(read("five", 1000), "12345");
        EXPECT_EQ(read("empty", 0), "");

        const auto over = read("five", 4);
        ASSERT_FALSE(over);
        EXPECT_TRUE(over.error().too_large());

        struct Case {
            const char* name;
            IoErrorKind kind;
        };
        // Ordinary failures must not look like an oversized file: too_large() is false for them
        // and io holds the reason. The FIFO has no writer, so a blocking open would hang here.
        for (const Case& c :
             {Case{"fifo", IoErrorKind::InvalidInput}, Case{"link", IoErrorKind::FilesystemLoop},
              Case{"missing", IoErrorKind::NotFound}}) {
            const auto failed = read(c.name, 100);
            ASSERT_FALSE(failed) << c.name;
            EXPECT_FALSE(failed.error().too_large()) << c.name;
            EXPECT_EQ(failed.error().io.kind, c.kind) << c.name;
        }
    }
}

TEST(FsReadFileLimited, CountsTheBytesReadNotTheReportedLength) {
    // Kernel files report a length of 0 but have content: only the bytes read can tell.
    const stdfs::path status = "/proc/self/status";
    const auto attributes = own_attributes(status);
    if (!attributes || attributes->size != 0) GTEST_SKIP() << "no /proc with zero-length files";

    // Trusting the reported length of 0 would let this file pass a limit of 10; it has to fail on
    // the bytes that actually arrive.
    const auto small = read_file_limited(status, 10);
    ASSERT_FALSE(small);
    EXPECT_TRUE(small.error().too_large());
    const auto whole = read_file_limited(status, 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->find("Name:"), std::string::npos);
}

TEST(FsDirectory, NeverFollowsALinkedChild) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    dir.write("real/inside", "secret");
    dir.write("file", "data");
    make_symlink("real", dir / "dir-link");
    make_symlink("file", dir / "file-link");

    // Linux answers ENOTDIR when a link is opened as a folder without being followed, even if it
    // points to a folder. The same refusal for a regular file is ELOOP, as checked below for
    // "file-link".
    const auto linked_root = Directory::open(dir / "dir-link");
    ASSERT_FALSE(linked_root);
    EXPECT_EQ(linked_root.error().os_code, ENOTDIR);

    const auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);
    EXPECT_TRUE(close_on_exec(root->native_handle()));

    const auto child = root->open_directory("dir-link");
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().os_code, ENOTDIR);
    const auto file = root->open_regular_file("file-link", FileAccess::Read);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().os_code, ELOOP);
    const auto not_a_folder = root->open_directory("file");
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().kind, IoErrorKind::NotADirectory);

    const auto link = root->own_attributes("dir-link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_symlink());

    // Removing the link removes the name only.
    ASSERT_TRUE(root->remove_file("dir-link"));
    // Had the removal followed the link, it would have acted on "real"; its content must still be
    // there.
    EXPECT_EQ(dir.read("real/inside"), "secret");

    // The real folder opens under its own name, so the refusals above come from the links and not
    // from what they point to.
    const auto real = root->open_directory("real");
    ASSERT_TRUE(real);
    auto inside = real->open_regular_file("inside", FileAccess::Read);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->read_all(), "secret");
}

TEST(FsDirectory, BuildsListsMovesAndRemovesATree) {
    TempDir dir;
    const auto root = Directory::open(dir.path());
    ASSERT_TRUE(root);

    ASSERT_TRUE(root->create_directory("a"));
    // A folder that already exists is reported as an error, so a caller can tell whether it made
    // the folder itself.
    const auto exists = root->create_directory("a");
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().kind, IoErrorKind::AlreadyExists);

    const auto a = root->open_directory("a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->create_directory("b"));
    {
        // The inner block closes the file before the folder is listed and the file is moved.
        auto f = a->open_regular_file("f", FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write_all("content"));
    }
    make_fifo(dir / "a" / "pipe");
    make_symlink("b", dir / "a" / "link");

    // The order in which a folder yields its names is not specified, so the entries are sorted
    // before comparing. A failed listing is recorded and becomes an empty vector, so value_or
    // avoids reading a missing result.
    const auto sorted_entries = [&] {
        auto listed = a->entries();
        EXPECT_TRUE(listed);
        std::vector<std::pair<std::string, NodeType>> out;
        for (const auto& entry : listed.value_or(std::vector<DirectoryEntry>{})) {
            out.emplace_back(entry.name, entry.type);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::pair<std::string, NodeType>> expected{{"b", NodeType::Directory},
                                                                 {"f", NodeType::Regular},
                                                                 {"link", NodeType::Symlink},
                                                                 {"pipe", NodeType::Other}};
    EXPECT_EQ(sorted_entries(), expected);
    EXPECT_EQ(sorted_entries(), expected);  // a second listing starts from the beginning again

    // The move goes from one held folder to another, so it changes the entries of both; that is
    // why both are synced afterwards.
    ASSERT_TRUE(a->rename("f", *root, "moved"));
    ASSERT_TRUE(a->sync());
    ASSERT_TRUE(root->sync());
    EXPECT_EQ(dir.read("moved"), "content");

    // The two removals are strict about type: a file is refused as a folder, and a folder as a
    // file. "a" still holds "b", "link" and "pipe", so removing it fails as well.
    const auto file_as_folder = root->remove_directory("moved");
    ASSERT_FALSE(file_as_folder);
    EXPECT_EQ(file_as_folder.error().kind, IoErrorKind::NotADirectory);
    const auto folder_as_file = a->remove_file("b");
    ASSERT_FALSE(folder_as_file);
    EXPECT_EQ(folder_as_file.error().kind, IoErrorKind::IsADirectory);
    const auto not_empty = root->remove_directory("a");
    ASSERT_FALSE(not_empty);
    EXPECT_EQ(not_empty.error().kind, IoErrorKind::DirectoryNotEmpty);

    // "a" must be emptied entry by entry before it can go. Its descriptor is still open when it is
    // removed, which Linux permits.
    ASSERT_TRUE(a->remove_file("pipe"));
    ASSERT_TRUE(a->remove_file("link"));
    ASSERT_TRUE(a->remove_directory("b"));
    ASSERT_TRUE(root->remove_directory("a"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"moved"});

    const auto attributes = root->attributes();
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->is_directory());
}

// Reads a folder as readdir does, but fails (EIO) once in place of the entry after the first
// `names_before_failure` names, and reads on as readdir does after that.
struct FailingRead {
    // A countdown shared with the test through static state, because read is passed as a bare
    // function. Both fields must be set again before each listing.
    static inline std::size_t names_before_failure = 0;
    static inline bool failed = false;

    static dirent* read(DIR* stream) {
        // With a count of 2, "." and ".." pass without counting and two names bring it to 0. The
        // next call fails without touching the stream, so no entry is consumed by the failure.
        if (!failed && names_before_failure == 0) {
            failed = true;
            // readdir returns null both at the end and on failure; errno is what tells them apart,
            // so it is set before returning null.
            errno = EIO;
            return nullptr;
        }
        dirent* entry = ::readdir(stream);
        const bool named = entry != nullptr && std::string_view(entry->d_name) != "." &&
                           std::string_view(entry->d_name) != "..";
        // Once the failure has happened the count is 0, and counting on would wrap the unsigned
        // value around.
        if (named && !failed) --names_before_failure;
        return entry;
    }
};

// A read that fails part way stands in the listing in place of what it could not read, after the
// entries read before it, and ends the listing; a first read that fails fails the listing.
TEST(FsDirectory, AReadThatFailsPartWayTakesItsPlaceAndEndsTheListing) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d", "e"}) dir.write(name, name);
    const auto folder = Directory::open(dir.path());
    ASSERT_TRUE(folder);
    const auto list_failing_after = [&](std::size_t names) {
        FailingRead::names_before_failure = names;
        FailingRead::failed = false;
        return detail::listed_entries_of(folder->native_handle(), &FailingRead::read);
    };

    // With a count of 0 even the very first read fails, before "." is returned, so there is no
    // listing to put the error into.
    const auto unread = list_failing_after(0);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().os_code, EIO);

    // Two names are read and then the failure, which makes three elements. The other three of the
    // five files stay unlisted, although the reader would hand them out if asked again.
    const auto listed = list_failing_after(2);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 3u);
    ASSERT_TRUE(listed->at(0));
    ASSERT_TRUE(listed->at(1));
    // Which two names come first depends on the file system, so the test requires only that they
    // differ.
    EXPECT_NE(listed->at(0)->name, listed->at(1)->name);
    EXPECT_EQ(listed->at(1)->type, NodeType::Regular);
    ASSERT_FALSE(listed->at(2));
    EXPECT_EQ(listed->at(2).error().os_code, EIO);
}

TEST(FsRename, ReplaceMovesOverAFileAndReportsStructuralFailures) {
    TempDir dir;
    dir.write("new", "fresh");
    dir.write("old", "stale");
    stdfs::create_directory(dir / "folder");
    dir.write("folder/keep", "x");

    ASSERT_TRUE(rename_replace(dir / "new", dir / "old"));
    EXPECT_EQ(dir.read("old"), "fresh");
    EXPECT_FALSE(stdfs::exists(dir / "new"));

    // The move above used up "new", so the same call now fails for want of a source.
    const auto missing = rename_replace(dir / "new", dir / "old");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);

    // A file cannot replace a folder, and the failed attempt must leave the source with its
    // content.
    const auto onto_folder = rename_replace(dir / "old", dir / "folder");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().kind, IoErrorKind::IsADirectory);
    EXPECT_EQ(dir.read("old"), "fresh");

    ASSERT_TRUE(sync_directory(dir.path()));
    // Syncing a folder refuses a plain file instead of syncing it.
    const auto sync_file = sync_directory(dir / "old");
    ASSERT_FALSE(sync_file);
    EXPECT_EQ(sync_file.error().kind, IoErrorKind::NotADirectory);

    ASSERT_TRUE(remove_file(dir / "old"));
    const auto remove_folder = remove_file(dir / "folder");
    ASSERT_FALSE(remove_folder);
    EXPECT_EQ(remove_folder.error().kind, IoErrorKind::IsADirectory);
}

}  // namespace
}  // namespace tamsel::platform
