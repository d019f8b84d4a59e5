// The stand-in network's Note Block Studio ("Minecraft Note Block Studio.exe" in the demo
// release's studio archive): a small program that records how it was started and then stays
// alive for a while, as the studio's window would.
//
// At start it adds one line of JSON to "stand-in-record" in its working folder (made when
// missing, so each start adds a line; the record is written whole under another name and renamed
// into place, so whoever finds it finds every line complete):
//   pid                its process number
//   workingDirectory   its working folder (null when it cannot be told)
//   arguments          argv[1..], one string each
//   stdin, stdout, stderr   where descriptors 0, 1 and 2 lead (null when closed)
//   extraDescriptors   the open descriptors above 2, in ascending order
//   sessionId          its session's id; sessionLeader: whether it leads that session
//   songFolder         the first song_folder value of
//                      $APPDATA/Minecraft_Note_Block_Studio/settings.ini (null without an
//                      absolute APPDATA, without the file or without such a line)
// Then it waits until a file "stand-in-exit" appears in its working folder (looked for every
// 50 ms) or its lifetime has passed, and exits 0. The lifetime is 60 s, or the seconds written in
// "stand-in-lifetime" in the working folder (at most an hour), so it never outlives a test run.
//
// Only the C and C++ standard libraries and the system's calls: it is a fixture whose behaviour
// must not depend on anything the build links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double default_lifetime_seconds = 60;
constexpr double longest_lifetime_seconds = 3600;
// Bytes read of the settings file and of the lifetime file at most.
constexpr std::size_t settings_limit = 1 << 20;
constexpr std::size_t lifetime_limit = 64;

// A regular file's first `limit` bytes; nothing for anything else (a FIFO never blocks here).
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value of the first "song_folder = value" line (key in any case, blanks around key and
// value dropped; lines end in LF or CRLF).
std::optional<std::string> song_folder() {
    const char* app_data = std::getenv("APPDATA");
    if (app_data == nullptr || app_data[0] != '/') return std::nullopt;
    const auto settings = read_small_file(
        std::string(app_data) + "/Minecraft_Note_Block_Studio/settings.ini", settings_limit);
    if (!settings) return std::nullopt;
    std::string_view rest = *settings;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (equals_ignoring_ascii_case(trim_blanks(line.substr(0, equals)), "song_folder")) {
            return std::string(trim_blanks(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

double lifetime_seconds() {
    const auto text = read_small_file("stand-in-lifetime", lifetime_limit);
    if (!text) return default_lifetime_seconds;
    const std::string number(trim_blanks(*text));
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(number.c_str(), &end);
    std::string_view after(end);
    while (!after.empty() &&
           (is_blank(after.front()) || after.front() == '\n' || after.front() == '\r')) {
        after.remove_prefix(1);
    }
    if (number.empty() || errno != 0 || !after.empty() || !std::isfinite(seconds) || seconds < 0) {
        return default_lifetime_seconds;
    }
    return seconds < longest_lifetime_seconds ? seconds : longest_lifetime_seconds;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;  // bytes from 0x80 stay as they are
                }
        }
    }
    out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

std::optional<std::string> working_directory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> link_target(const std::string& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (static_cast<std::size_t>(got) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(got));
        }
        if (buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// Open descriptors above 2, leaving out the one that lists them.
std::vector<long> extra_descriptors() {
    std::vector<long> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return found;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        found.push_back(fd);
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
}

std::string record_line(int argc, char** argv) {
    std::string line = "{\"pid\":" + std::to_string(::getpid());
    line += ",\"workingDirectory\":";
    append_json_string_or_null(line, working_directory());
    line += ",\"arguments\":[";
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (i > 1) line += ',';
        append_json_string(line, argv[i]);
    }
    line += ']';
    static constexpr const char* streams[] = {"stdin", "stdout", "stderr"};
    for (int fd = 0; fd < 3; ++fd) {
        line += ",\"";
        line += streams[fd];
        line += "\":";
        append_json_string_or_null(line, link_target("/proc/self/fd/" + std::to_string(fd)));
    }
    line += ",\"extraDescriptors\":[";
    const auto extra = extra_descriptors();
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(extra[i]);
    }
    line += ']';
    const pid_t session = ::getsid(0);
    line += ",\"sessionId\":" + std::to_string(session);
    line += ",\"sessionLeader\":";
    line += session == ::getpid() ? "true" : "false";
    line += ",\"songFolder\":";
    append_json_string_or_null(line, song_folder());
    line += "}\n";
    return line;
}

constexpr const char* record_name = "stand-in-record";

bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The record as it stands (empty when there is none); nothing for anything but a regular file.
std::optional<std::string> current_record() {
    const int fd = ::open(record_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    struct stat status {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) bytes.emplace();
    char buffer[4096];
    while (bytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) bytes.reset();
        if (got <= 0) break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// The record with `line` added, written under a name of this process's own and renamed over the
// record: a test reading the record while this program lives on never meets half a line.
bool replace_record(const std::string& line) {
    auto record = current_record();
    if (!record) return false;
    *record += line;
    const std::string temporary =
        std::string(record_name) + "." + std::to_string(::getpid()) + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool whole = write_whole(fd, *record);
    if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), record_name) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Under a lock on the working folder, so two starts there never lose each other's lines.
bool append_record(const std::string& line) {
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool added = ::flock(folder, LOCK_EX) == 0 && replace_record(line);
    ::close(folder);
    return added;
}

double monotonic_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void wait_for_exit_file(double lifetime) {
    const double end = monotonic_seconds() + lifetime;
    for (;;) {
        struct stat status {};
        if (::stat("stand-in-exit", &status) == 0) return;
        if (monotonic_seconds() >= end) return;
        timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double lifetime = lifetime_seconds();
    if (!append_record(record_line(argc, argv))) {
        std::fputs("stand-in studio: cannot append to stand-in-record\n", stderr);
    }
    wait_for_exit_file(lifetime);
    return 0;
}
