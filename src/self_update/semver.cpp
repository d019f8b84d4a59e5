/*
 * Parses version text strictly into a SemanticVersion, writes it back as text, and ranks two
 * versions by precedence. Parsing peels the text from the right: build identifiers after the first
 * "+", then pre-release identifiers after the first "-", and what remains must be exactly three
 * numbers. The comparison leans on what parsing has established: numeric pre-release identifiers
 * carry no leading zeros, so length and then text decide their order. A version filled in by hand
 * has no such guarantee. No state is shared between calls.
 */
#include "self_update/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tamsel::self_update {
namespace {

// Compares against the ASCII range instead of calling std::isdigit, so the locale has no say and a
// negative char is simply not a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text, so callers rule that out first: parse_number tests for it,
// parse_identifiers refuses an empty identifier.
bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, is_digit);
}

// A numeric part: digits only, no leading zero, within 64 bits.
std::expected<std::uint64_t, SemverError> parse_number(std::string_view text) {
    if (text.empty() || !all_digits(text)) return std::unexpected(SemverError::InvalidFormat);
    if (text.size() > 1 && text.front() == '0') return std::unexpected(SemverError::LeadingZero);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 18446744073709551615 still fits; 18446744073709551616 ends here.
    if (error == std::errc::result_out_of_range) {
        return std::unexpected(SemverError::NumberTooLarge);
    }
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(SemverError::InvalidFormat);
    }
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros, build
// identifiers may.
std::expected<std::vector<std::string>, SemverError> parse_identifiers(std::string_view text,
                                                                       bool pre_release) {
    std::vector<std::string> identifiers;
    // Each round takes the text up to the next dot: "rc.1" gives "rc", then "1". A trailing dot
    // leaves empty text for one more round, so "rc." ends as EmptyIdentifier.
    for (;;) {
        const auto dot = text.find('.');
        const std::string_view identifier = text.substr(0, dot);
        if (identifier.empty()) return std::unexpected(SemverError::EmptyIdentifier);
        if (!std::ranges::all_of(identifier, is_identifier_char)) {
            return std::unexpected(SemverError::InvalidCharacter);
        }
        // "01" is refused, while "0" and "01a" pass: one is a single digit, the other is not
        // numeric.
        if (pre_release && identifier.size() > 1 && identifier.front() == '0' &&
            all_digits(identifier)) {
            return std::unexpected(SemverError::LeadingZero);
        }
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) return identifiers;
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers compare as numbers (any length, since they have no leading zeros) and
// rank below alphanumeric ones, which compare by ASCII.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // With no leading zeros the longer number is the larger: "9" ranks below "10" by length,
        // although plain text order would put it above. Equal lengths compare digit by digit, so
        // no conversion can overflow.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    if (a_numeric) return std::weak_ordering::less;
    if (b_numeric) return std::weak_ordering::greater;
    // Upper case sorts before lower case, and a prefix before the longer text: "Beta" < "beta" <
    // "beta2".
    return a <=> b;
}

}  // namespace

std::string_view to_string(SemverError error) {
    switch (error) {
        case SemverError::InvalidFormat:
            return "not a semantic version";
        case SemverError::LeadingZero:
            return "a numeric part has a leading zero";
        case SemverError::EmptyIdentifier:
            return "an empty identifier";
        case SemverError::InvalidCharacter:
            return "an identifier holds a character outside [0-9A-Za-z-]";
        case SemverError::NumberTooLarge:
            return "a numeric part is too large";
    }
    // Reached only by a value that is none of the enumerators.
    return "not a semantic version";
}

std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    // The lead character goes before the first identifier and a dot before the others; an empty
    // list adds nothing, not even the lead.
    const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            text += i == 0 ? lead : '.';
            text += identifiers[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return text;
}

std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    // A pre-release ranks below the release it precedes.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // At least one list is empty here, so equal sizes mean that both are, and two plain
        // releases with the same numbers tie.
        return b.pre_release.size() == a.pre_release.size() ? std::weak_ordering::equivalent
               : a.pre_release.empty()                      ? std::weak_ordering::greater
                                                            : std::weak_ordering::less;
    }
    // The first differing identifier decides, whatever follows it: "alpha.2" ranks below "beta".
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]);
        if (order != 0) return order;
    }
    // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<SemanticVersion, SemverError> parse_semantic_version(std::string_view text) {
    SemanticVersion version;

    // The build part is cut off first because its identifiers may hold "-": "1.0.0+a-b" has no
    // pre-release. A second "+" stays inside the build text and is refused as InvalidCharacter.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::unexpected(build.error());
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first "-" ends the core: the core itself holds only digits and dots.
    const auto minus = text.find('-');
    if (minus != std::string_view::npos) {
        auto pre_release = parse_identifiers(text.substr(minus + 1), true);
        if (!pre_release) return std::unexpected(pre_release.error());
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, minus);
    }

    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return std::unexpected(SemverError::InvalidFormat);
        }
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::unexpected(number.error());
        *parts[i] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return version;
}

bool is_newer(const SemanticVersion& candidate, const SemanticVersion& current) {
    // Goes through operator<=>, so a candidate that differs only in build metadata is not newer.
    return candidate > current;
}

}  // namespace tamsel::self_update
