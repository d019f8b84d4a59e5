// Reads one JSON document on stdin and writes its canonical form on stdout, with nothing after it.
// Invalid input: one line on stderr and exit status 1.
#include <cstdio>
#include <string>

#include "core/json_reader.hpp"
#include "manifest/canonical_json.hpp"

namespace {

bool read_all(std::FILE* in, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        out.append(buffer, n);
        if (n < sizeof buffer) return std::ferror(in) == 0;
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "jcs: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main() {
    std::string input;
    if (!read_all(stdin, input)) return fail("cannot read standard input");
    const auto value = tamsel::core::parse_json(input);
    if (!value) return fail(value.error().message);
    const auto canonical = tamsel::manifest::write_canonical_json(*value);
    if (!canonical) return fail(canonical.error().message);
    if (std::fwrite(canonical->data(), 1, canonical->size(), stdout) != canonical->size() ||
        std::fflush(stdout) != 0) {
        return fail("cannot write standard output");
    }
    return 0;
}
