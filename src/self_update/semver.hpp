// Semantic versions (SemVer 2.0.0): the launcher's own version and the update feed's are parsed
// strictly and compared by precedence, so the updater takes only a strictly newer release.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::self_update {

enum class SemverError : std::uint8_t {
    InvalidFormat,     // not MAJOR.MINOR.PATCH[-pre][+build] (a "v" prefix, blanks, missing parts)
    LeadingZero,       // a numeric part or numeric pre-release identifier written as "01"
    EmptyIdentifier,   // "1.0.0-", "1.0.0-a..b", "1.0.0+"
    InvalidCharacter,  // an identifier byte outside [0-9A-Za-z-]
    NumberTooLarge,    // a numeric part beyond 64 bits
};

std::string_view to_string(SemverError error);

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::vector<std::string> build;        // dot-separated identifiers after "+"

    // The text form: "1.2.3-rc.1+build.5".
    std::string to_string() const;

    // Identical, build metadata included.
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
    // Precedence: build metadata is ignored, so "1.0.0+a" and "1.0.0+b" are equivalent without
    // being equal.
    friend std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// The whole text must be one version: no "v" prefix, no surrounding blanks.
std::expected<SemanticVersion, SemverError> parse_semantic_version(std::string_view text);

// Whether `candidate` has strictly higher precedence than `current`.
bool is_newer(const SemanticVersion& candidate, const SemanticVersion& current);

}  // namespace tamsel::self_update
