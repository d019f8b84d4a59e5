// Moves that never replace, in Linux terms: the system's no-replace rename, and the move made
// where a file system refuses it (some network and FUSE file systems answer EINVAL), which must
// move folders too although Linux never links one.
#include "platform/rename.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::names_in;
using testing::TempDir;
namespace stdfs = std::filesystem;

using Move = decltype(&rename_no_replace);

void write_file(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.flush()) << path;
}

struct Source {
    const char* what;
    std::function<void(const stdfs::path&)> make;
};

struct Taker {
    const char* what;
    std::function<void(const stdfs::path&)> make;  // null: the name is free
};

const Source sources[] = {
    {"a folder holding a file",
     [](const stdfs::path& at) {
         stdfs::create_directories(at / "inside");
         write_file(at / "inside" / "file", "moved");
     }},
    {"a file", [](const stdfs::path& at) { write_file(at, "moved"); }},
    {"a link to a folder",
     [](const stdfs::path& at) { stdfs::create_directory_symlink(at.parent_path(), at); }},
};

const Taker takers[] = {
    {"a free name", nullptr},
    {"an empty folder", [](const stdfs::path& at) { stdfs::create_directory(at); }},
    {"a folder holding a file",
     [](const stdfs::path& at) {
         stdfs::create_directory(at);
         write_file(at / "kept", "kept");
     }},
    {"a file", [](const stdfs::path& at) { write_file(at, "kept"); }},
    {"a dangling link",
     [](const stdfs::path& at) { stdfs::create_symlink(at.parent_path() / "nowhere", at); }},
};

// What a name holds, to compare before and after: its node, its kind, and what is inside it
// (a folder's names, a file's bytes, a link's target).
struct Snapshot {
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    NodeType type = NodeType::Other;
    std::string inside;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const stdfs::path& path) {
    const auto own = own_attributes(path);
    EXPECT_TRUE(own) << path;
    if (!own) return {};
    Snapshot taken{own->device, own->file_id, own->type, {}};
    if (own->is_directory()) {
        for (const auto& name : names_in(path)) taken.inside += name + "/";
    } else if (own->is_regular()) {
        taken.inside = testing::read_file(path);
    } else if (own->is_symlink()) {
        taken.inside = stdfs::read_symlink(path).string();
    }
    return taken;
}

// Every move that never replaces moves each kind of entry to a free name whole, and leaves a
// taken name, and the entry, as they were.
void check_moves(Move move) {
    for (const auto& source : sources) {
        for (const auto& taker : takers) {
            SCOPED_TRACE(std::string(source.what) + " to " + taker.what);
            TempDir dir;
            stdfs::create_directory(dir / "from");
            stdfs::create_directory(dir / "to");
            source.make(dir / "from" / "entry");
            if (taker.make) taker.make(dir / "to" / "name");
            auto from = Directory::open(dir / "from");
            auto to = Directory::open(dir / "to");
            ASSERT_TRUE(from && to);
            const Snapshot entry = snapshot(dir / "from" / "entry");

            if (!taker.make) {
                const auto moved = move(*from, "entry", *to, "name");
                ASSERT_TRUE(moved) << moved.error().to_string();
                EXPECT_TRUE(names_in(dir / "from").empty());
                EXPECT_EQ(snapshot(dir / "to" / "name"), entry);
                continue;
            }
            const Snapshot taken = snapshot(dir / "to" / "name");
            const auto refused = move(*from, "entry", *to, "name");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists)
                << refused.error().to_string();
            EXPECT_EQ(snapshot(dir / "from" / "entry"), entry);
            EXPECT_EQ(snapshot(dir / "to" / "name"), taken);
        }
    }
}

TEST(RenameNoReplace, MovesEveryKindOfEntryOnlyToAFreeName) {
    check_moves(rename_no_replace);
}

TEST(MoveUnlessTaken, MovesEveryKindOfEntryOnlyToAFreeName) {
    check_moves(move_unless_taken);
}

TEST(MoveUnlessTaken, RefusesNamesThatAreNotPlainComponents) {
    TempDir dir;
    stdfs::create_directories(dir / "from" / "tree");
    stdfs::create_directory(dir / "to");
    auto from = Directory::open(dir / "from");
    auto to = Directory::open(dir / "to");
    ASSERT_TRUE(from && to);
    for (const char* name : {"../tree", "", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        const auto refused = move_unless_taken(*from, "tree", *to, name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    }
    EXPECT_EQ(names_in(dir / "from"), std::vector<std::string>{"tree"});
    EXPECT_TRUE(names_in(dir / "to").empty());
}

// Makes every rename with RENAME_NOREPLACE fail with EINVAL in this process, as a file system
// without the flag answers; other renames pass. False when the system lets no filter be set.
bool refuse_the_no_replace_flag() {
    // The flags are the call's fifth argument; its low word (first, on this little-endian
    // machine) carries RENAME_NOREPLACE.
    const std::size_t flags = offsetof(struct seccomp_data, args) + 4 * sizeof(std::uint64_t);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(flags)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Where the file system refuses to rename without replacing, rename_no_replace still moves a
// folder, and still never over a taken name. Run in a child, since the refusal cannot be undone.
TEST(RenameNoReplace, MovesFoldersWhereTheFileSystemRefusesTheFlag) {
    TempDir dir;
    write_file(dir / "from" / "tree" / "inside", "moved");
    write_file(dir / "from" / "file", "moved");
    stdfs::create_directories(dir / "to" / "taken" / "kept");

    constexpr int no_filter = 77;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (!refuse_the_no_replace_flag()) ::_exit(no_filter);
        auto from = Directory::open(dir / "from");
        auto to = Directory::open(dir / "to");
        if (!from || !to) ::_exit(1);
        // The filter holds: the system's own call is refused.
        if (::syscall(SYS_renameat2, from->native_handle(), "file", to->native_handle(), "file",
                      RENAME_NOREPLACE) != -1 ||
            errno != EINVAL) {
            ::_exit(2);
        }
        const auto taken = rename_no_replace(*from, "tree", *to, "taken");
        if (taken || taken.error().kind != IoErrorKind::AlreadyExists) ::_exit(3);
        if (!rename_no_replace(*from, "tree", *to, "tree")) ::_exit(4);
        if (!rename_no_replace(*from, "file", *to, "file")) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == no_filter) GTEST_SKIP() << "no system call filter can be set here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(names_in(dir / "from").empty());
    EXPECT_EQ(dir.read("to/tree/inside"), "moved");
    EXPECT_EQ(dir.read("to/file"), "moved");
    EXPECT_EQ(names_in(dir / "to" / "taken"), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace tamsel::platform
