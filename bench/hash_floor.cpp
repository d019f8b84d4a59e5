// The benchmarks' hash floor: THREADS threads open, read and hash with OpenSSL's SHA-256 each
// file of a list once, one file at a time each, and nothing else (no status, no proof, no
// progress). What it costs is the least a launcher that reads and proves the same files on as
// many workers can take, without the process per file and the slower hasher of a sha256sum
// pipeline. The caller times it; it prints only its totals ("<files> files, <bytes> bytes").
//
// usage: hash-floor-bench THREADS [LIST]
//   LIST names one file a line ("-" or none: the standard input). A file that cannot be opened or
//   read is named on the standard error, and the program ends with status 1 after the others.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t buffer_bytes = 128 * 1024;
constexpr unsigned most_threads = 256;

struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
};

std::mutex error_output;

void report(const std::string& path, const char* what) {
    const std::lock_guard lock(error_output);
    std::cerr << "hash-floor-bench: " << path << ": " << what << '\n';
}

// Reads `path` to its end into the digest; false (reported) when it cannot.
bool hash_file(const std::string& path, EVP_MD_CTX* context, const EVP_MD* sha256,
               std::vector<unsigned char>& buffer, Tally& tally) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        report(path, std::strerror(errno));
        return false;
    }
    bool ok = EVP_DigestInit_ex2(context, sha256, nullptr) == 1;
    std::uint64_t bytes = 0;
    while (ok) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            report(path, std::strerror(errno));
            ok = false;
            break;
        }
        if (got == 0) break;
        bytes += static_cast<std::uint64_t>(got);
        ok = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_bytes = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &digest_bytes) == 1;
    ::close(file);
    if (!ok) return false;
    tally.files += 1;
    tally.bytes += bytes;
    return true;
}

std::vector<std::string> read_list(std::istream& in) {
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) paths.push_back(std::move(line));
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 0;
    const std::string_view count = argc > 1 ? argv[1] : "";
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), threads);
    if (argc < 2 || argc > 3 || error != std::errc{} || end != count.data() + count.size() ||
        threads == 0 || threads > most_threads) {
        std::cerr << "usage: hash-floor-bench THREADS (1 to " << most_threads << ") [LIST]\n";
        return 2;
    }
    std::vector<std::string> paths;
    if (argc == 3 && std::string_view(argv[2]) != "-") {
        std::ifstream list(argv[2]);
        if (!list) {
            std::cerr << "hash-floor-bench: cannot read the list " << argv[2] << '\n';
            return 2;
        }
        paths = read_list(list);
    } else {
        paths = read_list(std::cin);
    }

    // Fetched once: an implicit fetch on every initialisation would be a cost of its own.
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (sha256 == nullptr) {
        std::cerr << "hash-floor-bench: OpenSSL has no SHA-256\n";
        return 1;
    }
    std::atomic<std::size_t> next{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned n = 0; n < threads; ++n) {
        workers.emplace_back([&, n] {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            std::vector<unsigned char> buffer(buffer_bytes);
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                if (context == nullptr) report(paths[i], "no digest context");
                if (context == nullptr ||
                    !hash_file(paths[i], context, sha256, buffer, tallies[n])) {
                    tallies[n].failures += 1;
                }
            }
            EVP_MD_CTX_free(context);
        });
    }
    for (auto& worker : workers) worker.join();
    EVP_MD_free(sha256);

    Tally total;
    for (const auto& tally : tallies) {
        total.files += tally.files;
        total.bytes += tally.bytes;
        total.failures += tally.failures;
    }
    std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(total.files),
                static_cast<unsigned long long>(total.bytes));
    return total.failures == 0 ? 0 : 1;
}
