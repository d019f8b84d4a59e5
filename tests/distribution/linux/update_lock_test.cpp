/*
 * Takes the update lock on temporary game directories and checks who is refused, when the lock
 * becomes free again and what may stand at its name. An attempt is made through the held root of a
 * layout, and a refusal is compared by its error kind. Exclusion between processes is tested with
 * forked children that answer through a pipe or their exit status; the parent reaps them before it
 * goes on, so that their descriptors are closed by then. The later cases put links, folders and
 * FIFOs where the lock file or its folder belongs.
 */
#include "distribution/update_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "distribution/update_lock_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"

// POSIX leaves it to the program to declare this variable; it hands the started program the
// environment of the test.
extern char** environ;

namespace tamsel::distribution {

using game_folder::ManagedLayout;

namespace {

using namespace update_lock_test;

stdfs::path lock_path(const ManagedLayout& layout) {
    return layout.managed_dir / update_lock_file_name;
}

// What a forked child reports through its exit status.
enum ChildResult : int { Acquired = 10, AlreadyRunning = 11, OtherFailure = 12 };

// Runs in a forked child, which passes the result to _exit. The lock is dropped again on return,
// so Acquired means that it could be taken, not that it is still held.
int child_result_of(const ManagedLayout& layout) {
    const auto attempt = acquire_update_lock(testing::held_root(layout.root));
    if (attempt) return Acquired;
    return attempt.error().kind() == Kind::AlreadyRunning ? AlreadyRunning : OtherFailure;
}

// Blocks until the child ends. A child that exits gives its code, 0 to 255; one ended by a signal,
// or a failed wait, gives -1, which no exit code can equal.
int wait_for_exit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process that takes the lock, tells the parent, and holds it until the parent writes a
// byte to it (or kills it).
class HolderProcess {
public:
    // Returns once the child has reported, so locked() is settled from then on. A failed pipe or
    // fork leaves locked_ false, and a test must assert locked() before it relies on the holder.
    explicit HolderProcess(const ManagedLayout& layout) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto lock = acquire_update_lock(testing::held_root(layout.root));
            const char report = lock ? 'L' : 'E';
            (void)::write(ready[1], &report, 1);
            // Holds the child here with the lock taken. The child closed its own copy of the write
            // end, so the read also ends when the parent closes its end or dies.
            char byte = 0;
            (void)::read(release[0], &byte, 1);
            ::_exit(lock ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Kept open while the child is to hold the lock: closing it would end the child's read and
        // with it the lock.
        release_fd_ = release[1];
        char report = 0;
        // The parent's copy of the write end is closed above, so a child that dies without
        // reporting makes this read return 0 instead of blocking.
        locked_ = ::read(ready[0], &report, 1) == 1 && report == 'L';
        ::close(ready[0]);
    }
    ~HolderProcess() {
        // The guard matters: kill with -1 would signal every process this user may signal.
        // finish() and kill_now() set pid_ to -1 once the child is reaped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait_for_exit(pid_);
        }
        if (release_fd_ >= 0) ::close(release_fd_);
    }
    // A copy would kill and reap the same child and close the same descriptor a second time.
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    bool locked() const { return locked_; }

    // Lets the child end normally; its exit releases the lock with its descriptors.
    int finish() {
        const char byte = 'x';
        (void)::write(release_fd_, &byte, 1);
        // Once the child is reaped its descriptors are closed, so the caller can try the lock at
        // once.
        const int code = wait_for_exit(pid_);
        pid_ = -1;
        return code;
    }

    // SIGKILL gives the child no chance to run a destructor or unlock; what frees the lock is the
    // system closing its descriptors.
    void kill_now() {
        ::kill(pid_, SIGKILL);
        (void)wait_for_exit(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool locked_ = false;
};

// ---- exclusion ----------------------------------------------------------------------------------

TEST(UpdateLock, ASecondHandleOfTheSameProcessIsRefusedUntilTheFirstIsDropped) {
    TempDir dir;
    const auto layout = layout_in(dir);
    {
        auto first = acquire_update_lock(testing::held_root(layout.root));
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_TRUE(first->held());
        // A lock that belongs to the process as a whole would be granted a second time here; this
        // one has to tell two handles of one process apart.
        EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
                  Kind::AlreadyRunning);
    }
    auto again = acquire_update_lock(testing::held_root(layout.root));
    ASSERT_TRUE(again) << again.error().to_string();
    again->release();
    EXPECT_FALSE(again->held());
    // The object named again still exists, so it is release() and not its destructor that frees
    // the lock.
    EXPECT_TRUE(acquire_update_lock(testing::held_root(layout.root)));

    // The file is created empty and stays after the lock is gone.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(lock_path(layout))));
    EXPECT_EQ(stdfs::file_size(lock_path(layout)), 0u);
}

TEST(UpdateLock, AnExistingLockFileKeepsItsContent) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // The file's presence does not mean that the lock is held, and taking the lock must not
    // truncate it.
    dir.write("game/.tamsel/update.lock", "left by an older launcher");
    {
        auto lock = acquire_update_lock(testing::held_root(layout.root));
        ASSERT_TRUE(lock) << lock.error().to_string();
    }
    EXPECT_EQ(testing::read_file(lock_path(layout)), "left by an older launcher");
}

TEST(UpdateLock, AnotherProcessHoldingTheLockMakesThisOneAlreadyRunningUntilItEnds) {
    TempDir dir;
    const auto layout = layout_in(dir);
    HolderProcess holder(layout);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
              Kind::AlreadyRunning);
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_TRUE(acquire_update_lock(testing::held_root(layout.root)));
    EXPECT_TRUE(stdfs::exists(lock_path(layout)));
}

TEST(UpdateLock, AKilledHolderLeavesNoStaleLock) {
    TempDir dir;
    const auto layout = layout_in(dir);
    HolderProcess holder(layout);
    ASSERT_TRUE(holder.locked());
    holder.kill_now();
    EXPECT_TRUE(acquire_update_lock(testing::held_root(layout.root)));
}

TEST(UpdateLock, AnotherProcessCannotTakeTheLockThisProcessHolds) {
    TempDir dir;
    const auto layout = layout_in(dir);
    auto lock = acquire_update_lock(testing::held_root(layout.root));
    ASSERT_TRUE(lock);
    // The child inherits the held descriptor across fork, yet its own open is still refused.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child_result_of(layout));
    EXPECT_EQ(wait_for_exit(pid), AlreadyRunning);

    // The first child is reaped, so the descriptor it inherited is closed; whether the next child
    // succeeds depends on release() alone.
    lock->release();
    const pid_t after = ::fork();
    if (after == 0) ::_exit(child_result_of(layout));
    EXPECT_EQ(wait_for_exit(after), Acquired);
}

TEST(UpdateLock, AProgramStartedByTheHolderDoesNotKeepTheLockAfterTheHolderDies) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // The holder starts a program the way the launcher starts the game, then dies without
    // unlocking; a lock descriptor inherited by the program would keep the lock alive in it.
    // The program marks that it runs before it waits: a spawn returns once the new program is
    // loaded, a moment before the system closes the descriptors marked close-on-exec.
    const auto running = dir.path() / "program-runs";
    std::string marker = running.string();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(report[0]);
        auto lock = acquire_update_lock(testing::held_root(layout.root));
        pid_t program = -1;
        char path[] = "/bin/sh";
        char script_flag[] = "-c";
        // With -c, the argument after the script becomes $0, here the marker's path, which the
        // redirection creates as an empty file. exec keeps the process id, so killing the program
        // later hits the sleep itself and leaves no child of a shell behind.
        char script[] = ": > \"$0\"; exec /bin/sleep 600";
        char* argv[] = {path, script_flag, script, marker.data(), nullptr};
        if (!lock || ::posix_spawn(&program, path, nullptr, nullptr, argv, environ) != 0) {
            program = -1;
        }
        (void)::write(report[1], &program, sizeof program);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t program = -1;
    const bool reported = ::read(report[0], &program, sizeof program) == sizeof program;
    ::close(report[0]);
    if (reported && program > 0) {
        tamsel::testing::eventually([&] { return stdfs::exists(running); }, "the holder's program");
    }
    ::kill(holder, SIGKILL);
    (void)wait_for_exit(holder);
    // Asserted only after the holder is killed and reaped: a fatal failure returns from the test
    // and would leave the holder paused.
    ASSERT_TRUE(reported && program > 0);

    // Tried while the program still runs. Were it killed first, a descriptor it had inherited
    // would be closed with it and the test would pass regardless.
    const auto after = acquire_update_lock(testing::held_root(layout.root));
    ::kill(program, SIGKILL);
    EXPECT_TRUE(after) << (after ? "" : after.error().to_string());
}

TEST(UpdateLock, AMovedLockStaysHeldAndAssignmentReleasesTheOldOne) {
    TempDir first_dir;
    TempDir second_dir;
    const auto first_layout = layout_in(first_dir);
    const auto second_layout = layout_in(second_dir);
    auto first = acquire_update_lock(testing::held_root(first_layout.root));
    auto second = acquire_update_lock(testing::held_root(second_layout.root));
    ASSERT_TRUE(first && second);

    UpdateLock moved(std::move(*first));
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(first_layout.root))),
              Kind::AlreadyRunning);

    // Here moved holds the first lock and must let it go as it takes over the second, which stays
    // held throughout.
    moved = std::move(*second);
    EXPECT_TRUE(acquire_update_lock(testing::held_root(first_layout.root)));
    EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(second_layout.root))),
              Kind::AlreadyRunning);
}

// ---- what stands at the lock's name -------------------------------------------------------------

TEST(UpdateLock, ALinkFolderOrFifoInPlaceOfTheLockFileIsAReparsePoint) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const stdfs::path&);
    };
    const Case cases[] = {
        {"link to a regular file",
         [](const TempDir& dir, const stdfs::path& at) {
             const auto target = dir.write("target", "untouched");
             ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
         }},
        {"dangling link",
         [](const TempDir& dir, const stdfs::path& at) {
             ASSERT_EQ(::symlink((dir / "target").c_str(), at.c_str()), 0);
         }},
        {"folder", [](const TempDir&, const stdfs::path& at) { stdfs::create_directory(at); }},
        {"fifo",
         [](const TempDir&, const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto layout = layout_in(dir);
        c.make(dir, lock_path(layout));
        // Opening a FIFO can block until its other end is opened, so the attempt runs under a time
        // limit.
        testing::run_bounded(
            [&] {
                EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
                          Kind::ReparsePoint);
            },
            c.name);
        // A link's target is neither created nor changed.
        if (stdfs::exists(dir / "target")) {
            EXPECT_EQ(testing::read_file(dir / "target"), "untouched");
        } else {
            // symlink_status does not follow links, so anything at that name would be found. For
            // the dangling link, an open that followed it and created the file would leave one
            // here.
            EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "target")));
        }
    }
}

TEST(UpdateLock, TheManagedFolderMustBeARealFolder) {
    // A link to a folder outside, or a file, in its place: update_lock_links_test.cpp.
    TempDir dir;
    const auto layout = layout_in(dir);
    // A link to the real folder, moved aside within the game directory, is no folder of its own.
    stdfs::rename(layout.managed_dir, layout.root / "real");
    // The relative target is resolved from the folder that holds the link, so it reaches the
    // renamed folder.
    ASSERT_EQ(::symlink("real", layout.managed_dir.c_str()), 0);
    EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))), Kind::ReparsePoint);
    EXPECT_FALSE(stdfs::exists(layout.root / "real" / update_lock_file_name));

    // Removes the link, not the folder it leads to. With nothing at the name the kind is Io, where
    // something of the wrong sort gives ReparsePoint.
    stdfs::remove(layout.managed_dir);
    EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))), Kind::Io);
}

}  // namespace
}  // namespace tamsel::distribution
