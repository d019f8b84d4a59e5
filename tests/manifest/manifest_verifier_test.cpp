/*
 * Feeds verify_client_manifest signed manifests that it must accept and others that it must refuse
 * with one particular error. Most tests take a valid manifest, change the record, its canonical
 * text or its envelope, and pass the result through the local verify and failure helpers, which
 * reduce the outcome to an optional error that tables can compare. The expected errors also pin
 * the order of checks: the manifest's size, form and entry count are judged before the envelope,
 * and the signature before the minimum sequence. The tests share builders and constants but no
 * changing state, so they do not depend on each other's order.
 */
#include "manifest/manifest_verifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "core/json_record.hpp"
#include "manifest/manifest_rules.hpp"
#include "support/manifest_builder.hpp"

namespace tamsel::manifest {

// GoogleTest finds this overload by argument-dependent lookup, so it stands in the enclosing
// namespace and not in the unnamed one below, which that lookup would not search. With it, a
// failed comparison prints the error's name instead of a bare number.
void PrintTo(ManifestVerifyError error, std::ostream* out) {
    *out << to_string(error);
}

namespace {

using testing::ManifestSigner;
using testing::SignedManifest;
using Error = ManifestVerifyError;

// Several tables write this host out in full in their addresses, so a change here must be made
// there as well.
constexpr std::string_view artifact_origin = "https://artifacts.example/";

// Dereferences the parsed address without a check, which holds because the constant is a
// well-formed address. The list must also cover the CDN entries of the sample manifest: with the
// artifact origin alone they fail as InvalidUrl.
std::vector<net::Url> default_origins() {
    return allowed_artifact_origins(*net::parse_url(artifact_origin));
}

// Every kind of entry: content-addressed on the artifact origin and on a CDN, both CDN path forms,
// the Java archive, an executable.
ClientManifest sample_manifest() {
    // Later tests search the canonical text for this release id and for sequence 5, and pass 5 as
    // the minimum. Changing either value breaks those edits.
    auto manifest = testing::manifest_header("demo-1", 5);
    // The order matters twice: the verifier wants paths ascending without regard to letter case,
    // and one test reads the Java entry by its index 1. The Java category and the executable flag
    // set to true must each stay on a single entry, because replace_once refuses text that occurs
    // twice.
    manifest.files = {
        testing::content_addressed_file("config/options.txt", "fov:90\n", artifact_origin),
        testing::content_addressed_file("java/runtime.zip", "PK", artifact_origin,
                                        FileCategory::Java),
        ManifestFile{.path = "mods/a.jar",
                     .size = 1,
                     .sha256 = std::string(64, 'a'),
                     .url = "https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar"},
        ManifestFile{.path = "mods/b.jar",
                     .size = 2,
                     .sha256 = std::string(64, 'b'),
                     .url = "https://mediafilez.forgecdn.net/files/4711/089/b.jar"},
        testing::content_addressed_file("mods/c.jar", "c", "https://cdn.modrinth.com/"),
        testing::content_addressed_file("tools/run", "#!", artifact_origin, FileCategory::Client,
                                        true),
    };
    return manifest;
}

// The defaults make a manifest signed by a default ManifestSigner pass, so a test names only the
// argument it is about. The minimum of 1 equals the sequence that manifest_header gives when
// called without arguments.
std::expected<ClientManifest, Error> verify(
    const SignedManifest& signed_manifest, std::uint64_t minimum = 1,
    const TrustedKeys& keys = ManifestSigner().trusted_keys(),
    const std::vector<net::Url>& origins = default_origins()) {
    return verify_client_manifest(signed_manifest.manifest, signed_manifest.envelope, keys, origins,
                                  minimum);
}

// Maps success to nullopt, so one table column can expect either a pass or a particular error.
// Comparing the result with a plain Error also works, and an unexpected success then counts as a
// mismatch.
std::optional<Error> failure(const std::expected<ClientManifest, Error>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// Replaces the one occurrence of `from`; the test fails when there is not exactly one.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    // EXPECT is used rather than ASSERT because ASSERT returns without a value, which a function
    // returning a string cannot do. When nothing is found the text goes back unchanged, since
    // replace would throw for a position of npos.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return text;
    // Searching from at + 1 rather than from the end of the match also notices a second occurrence
    // that overlaps the first.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ManifestVerifier, SignedManifestPassesInBothForms) {
    const auto manifest = sample_manifest();
    for (const auto form : {RecordForm::Object, RecordForm::Array}) {
        const auto signed_manifest = testing::sign_manifest(manifest, ManifestSigner(), form);
        // Proves that the requested form was really written; otherwise both rounds could exercise
        // the same one unnoticed.
        ASSERT_EQ(signed_manifest.manifest.front(), form == RecordForm::Array ? '[' : '{');
        // The minimum equals the manifest's own sequence, so this also shows that the bound is
        // inclusive.
        const auto verified = verify(signed_manifest, 5);
        ASSERT_TRUE(verified) << to_string(verified.error());
        // Compares the whole record, so a field lost or altered in either form is noticed and not
        // just a refusal.
        EXPECT_EQ(*verified, manifest);
    }
    // The envelope too may be an array of its values.
    auto signed_manifest = testing::sign_manifest(manifest);
    // The signature covers the manifest's bytes and not the envelope's, so the envelope can be
    // written in another form without signing again.
    const auto envelope = ManifestSigner().envelope_for(signed_manifest.manifest);
    signed_manifest.envelope = testing::canonical_envelope(envelope, RecordForm::Array);
    ASSERT_EQ(signed_manifest.envelope.front(), '[');
    EXPECT_TRUE(verify(signed_manifest, 5));

    // A manifest without files is valid, which lets later tests use the bare header as their
    // smallest accepted document.
    auto empty = testing::manifest_header();
    EXPECT_TRUE(verify(testing::sign_manifest(empty)));
}

TEST(ManifestVerifier, EnumerationsInTheirOneMemberObjectForm) {
    // Edits the text rather than the record, because the two forms of an enumeration give the same
    // value once read and the record cannot express the difference.
    auto text = testing::canonical_manifest(sample_manifest());
    text = replace_once(text, R"("channel":"beta")", R"("channel":{"beta":null})");
    text = replace_once(text, R"("category":"java")", R"("category":{"java":null})");
    // Signs the bytes exactly as given, so the edited spelling is what reaches the verifier.
    const auto verified = verify(testing::sign_manifest_bytes(text), 5);
    ASSERT_TRUE(verified) << to_string(verified.error());
    EXPECT_EQ(verified->channel, ReleaseChannel::Beta);
    EXPECT_EQ(verified->files[1].category, FileCategory::Java);
}

// Edits of the manifest's canonical text, each signed again so the signature holds and only the
// edit can be at fault.
TEST(ManifestVerifier, ManifestTextThatIsNotItsCanonicalForm) {
    // The sample's sequence is 5 and the calls below ask for at least 5, so the sequence gives no
    // reason of its own to refuse an edit that leaves it alone.
    const auto canonical = testing::canonical_manifest(sample_manifest());
    struct Case {
        std::string name;
        std::string text;
        Error expected;
    };
    // The first group still reads as a valid record but is spelled differently from its canonical
    // text. For the large integers the reason is precision: 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so its neighbour 9007199254740992 is the nearest that can be written
    // back. The Invalid group fails earlier, as text or as a record. The NUL is added as
    // std::string(1, '\0') because a literal "\0" would append nothing.
    const std::vector<Case> cases = {
        {"line feed after the value", canonical + "\n", Error::NotCanonical},
        {"blank before the value", " " + canonical, Error::NotCanonical},
        {"blank between tokens", replace_once(canonical, R"("sequence":5)", R"("sequence": 5)"),
         Error::NotCanonical},
        {"integer beyond 2^53",
         replace_once(canonical, R"("sequence":5)", R"("sequence":9007199254740993)"),
         Error::NotCanonical},
        {"largest 64-bit integer",
         replace_once(canonical, R"("sequence":5)", R"("sequence":18446744073709551615)"),
         Error::NotCanonical},
        {"integer written with a fraction",
         replace_once(canonical, R"("sequence":5)", R"("sequence":5.0)"), Error::NotCanonical},
        {"integer written with an exponent",
         replace_once(canonical, R"("sequence":5)", R"("sequence":5e0)"), Error::NotCanonical},
        {"repeated member",
         replace_once(canonical, R"({"channel":"beta",)", R"({"channel":"beta","channel":"beta",)"),
         Error::NotCanonical},
        {"repeated member in an entry",
         replace_once(canonical, R"("path":"tools/run",)",
                      R"("path":"tools/run","path":"tools/run",)"),
         Error::NotCanonical},
        {"members out of order",
         replace_once(canonical, R"({"channel":"beta","createdAt":"2025-01-31T12:00:00.000Z",)",
                      R"({"createdAt":"2025-01-31T12:00:00.000Z","channel":"beta",)"),
         Error::NotCanonical},
        {"escaped solidus",
         replace_once(canonical, R"("config/options.txt")", R"("config\/options.txt")"),
         Error::NotCanonical},
        {"escaped letter", replace_once(canonical, R"("demo-1")", R"("\u0064emo-1")"),
         Error::NotCanonical},
        {"byte order mark", "\xEF\xBB\xBF" + canonical, Error::Invalid},
        {"not UTF-8", replace_once(canonical, R"("demo-1")", "\"demo-\xff\""), Error::Invalid},
        {"NUL after the value", canonical + std::string(1, '\0'), Error::Invalid},
        {"second value", canonical + "{}", Error::Invalid},
        {"truncated", canonical.substr(0, canonical.size() - 1), Error::Invalid},
        {"empty", "", Error::Invalid},
        // Canonical, but not of the record's shape.
        {"a fraction where an integer belongs",
         replace_once(canonical, R"("sequence":5)", R"("sequence":5.5)"), Error::Invalid},
        {"negative sequence", replace_once(canonical, R"("sequence":5)", R"("sequence":-5)"),
         Error::Invalid},
        {"sequence beyond 64 bits",
         replace_once(canonical, R"("sequence":5)", R"("sequence":1e+21)"), Error::Invalid},
        {"string sequence", replace_once(canonical, R"("sequence":5)", R"("sequence":"5")"),
         Error::Invalid},
        {"unknown member", replace_once(canonical, R"("releaseId":)", R"("note":"x","releaseId":)"),
         Error::Invalid},
        {"missing member", replace_once(canonical, R"("releaseId":"demo-1",)", ""), Error::Invalid},
        {"unknown channel", replace_once(canonical, R"("channel":"beta")", R"("channel":"alpha")"),
         Error::Invalid},
        {"channel object with a value",
         replace_once(canonical, R"("channel":"beta")", R"("channel":{"beta":1})"), Error::Invalid},
        {"executable as text",
         replace_once(canonical, R"("executable":true)", R"("executable":"true")"), Error::Invalid},
        {"top level not a record", "[]", Error::Invalid},
        {"top level string", R"("tamsel-client-manifest/v1")", Error::Invalid},
    };
    // The case name is streamed into the message, since a loop over a table would otherwise not
    // tell which row failed.
    for (const auto& [name, text, expected] : cases) {
        EXPECT_EQ(failure(verify(testing::sign_manifest_bytes(text), 5)), expected) << name;
    }
    // Starts from a manifest without files so that the empty list occurs exactly once and can be
    // swapped for another value.
    const auto no_files = testing::canonical_manifest(testing::manifest_header());
    // The first three values are not arrays at all; the last three are arrays whose single element
    // is not a file entry.
    for (const auto files : {"{}", "null", "\"\"", "[1]", "[[]]", "[{}]"}) {
        const auto text =
            replace_once(no_files, R"("files":[])", std::string(R"("files":)") + files);
        EXPECT_EQ(failure(verify(testing::sign_manifest_bytes(text))), Error::Invalid) << files;
    }
}

TEST(ManifestVerifier, ManifestSizeLimitIsInclusive) {
    // Blanks after the value pad the text to the limit: at it the text is read and found not
    // canonical; one byte more and it is refused unread. Both fail before the envelope is read.
    auto text = testing::canonical_manifest(sample_manifest());
    // The sample is far shorter than the limit, so resize pads it and cuts nothing off.
    text.resize(max_manifest_bytes, ' ');
    // An empty envelope would itself give Invalid, so getting NotCanonical here shows that the
    // manifest was judged first.
    EXPECT_EQ(failure(verify(SignedManifest{text, ""})), Error::NotCanonical);
    text.push_back(' ');
    EXPECT_EQ(failure(verify(SignedManifest{text, ""})), Error::Invalid);
}

TEST(ManifestVerifier, ArrayFormHoldsExactlyItsValues) {
    // The header alone keeps the array short enough to be written out in full below.
    auto manifest = testing::manifest_header();
    const auto array = testing::canonical_manifest(manifest, RecordForm::Array);
    // Pins the position of each header value. The wrong variants below are written by hand from
    // this text, so a new field in the record has to be added to them too.
    ASSERT_EQ(
        array,
        R"(["tamsel-client-manifest/v1","demo-1",1,"beta","2025-01-31T12:00:00.000Z","0.1.0",[]])");
    EXPECT_TRUE(verify(testing::sign_manifest_bytes(array)));
    // In turn: the file list is missing, there is one value too many, the sequence and the channel
    // have changed places, and an entry lacks its sixth value, the executable flag. The last
    // literal is split so that the 64-character digest can be inserted both as a value and in the
    // address.
    const std::vector<std::string> wrong = {
        R"(["tamsel-client-manifest/v1","demo-1",1,"beta","2025-01-31T12:00:00.000Z","0.1.0"])",
        R"(["tamsel-client-manifest/v1","demo-1",1,"beta","2025-01-31T12:00:00.000Z","0.1.0",[],[]])",
        // Two values swapped.
        R"(["tamsel-client-manifest/v1","demo-1","beta",1,"2025-01-31T12:00:00.000Z","0.1.0",[]])",
        // An entry of five values.
        R"(["tamsel-client-manifest/v1","demo-1",1,"beta","2025-01-31T12:00:00.000Z","0.1.0",[["a",1,")" +
            std::string(64, 'a') + R"(","https://artifacts.example/sha256/)" +
            std::string(64, 'a') + R"(","client"]]])",
    };
    for (const auto& text : wrong) {
        EXPECT_EQ(failure(verify(testing::sign_manifest_bytes(text))), Error::Invalid) << text;
    }
}

// Each edit is made on the record before it is written and signed, so form and signature hold and
// only the rule for the changed field can decide.
TEST(ManifestVerifier, HeaderRules) {
    struct Case {
        std::string name;
        std::function<void(ClientManifest&)> edit;
        std::optional<Error> expected;
    };
    // A sequence of 2^53 passes here, while 2^53 + 1 is refused as not canonical in the test of
    // texts. For createdAt the length and the .000Z ending count: "2025-13-99T99:99:99" has the
    // required 19 characters and passes although there is no month 13, while "not a real time at
    // all" has 22 and fails in spite of the right ending.
    const std::vector<Case> cases = {
        {"other schema", [](auto& m) { m.schema = "tamsel-client-manifest/v2"; }, Error::Invalid},
        {"release id in capitals", [](auto& m) { m.releaseId = "Demo-1"; }, Error::Invalid},
        {"release id too short", [](auto& m) { m.releaseId = "d1"; }, Error::Invalid},
        {"sequence 0", [](auto& m) { m.sequence = 0; }, Error::Invalid},
        {"sequence 2^53", [](auto& m) { m.sequence = 9007199254740992; }, std::nullopt},
        {"createdAt with milliseconds", [](auto& m) { m.createdAt = "2025-01-31T12:00:00.123Z"; },
         Error::Invalid},
        {"createdAt whose date is not examined",
         [](auto& m) { m.createdAt = "not a real time at all.000Z"; }, Error::Invalid},
        {"createdAt of any 19 leading bytes",
         [](auto& m) { m.createdAt = "2025-13-99T99:99:99.000Z"; }, std::nullopt},
        {"launcher version 0.10.7", [](auto& m) { m.minimumLauncherVersion = "0.10.7"; },
         std::nullopt},
        {"launcher version 01.0.0", [](auto& m) { m.minimumLauncherVersion = "01.0.0"; },
         Error::Invalid},
        {"launcher version 1.0", [](auto& m) { m.minimumLauncherVersion = "1.0"; }, Error::Invalid},
        {"launcher version 1.0.0-beta", [](auto& m) { m.minimumLauncherVersion = "1.0.0-beta"; },
         Error::Invalid},
        // Header rules come before any entry's.
        {"bad schema and bad path",
         [](auto& m) {
             // A faulty path gives InvalidPath and a faulty header gives Invalid, so with both
             // present the error tells which check came first.
             m.schema = "x";
             m.files.front().path = "con";
         },
         Error::Invalid},
    };
    for (const auto& [name, edit, expected] : cases) {
        // Built anew for each case, so that one edit cannot carry over into the next.
        auto manifest = sample_manifest();
        edit(manifest);
        EXPECT_EQ(failure(verify(testing::sign_manifest(manifest), 1)), expected) << name;
    }
}

// The table fixes the edges of the path rules. Device names such as con, aux and LPT9 are refused
// in either letter case, in a folder and with an extension, while com0 is not one of them. The
// .tamsel folder is reserved only at the top level: .TAMSEL/x fails and x/.tamsel/y passes. A
// component may begin with a blank but not end with a blank or a dot. A path of 240 bytes passes
// and one of 241 fails.
TEST(ManifestVerifier, FileEntries) {
    // Digest and address are derived from the content and therefore agree, which leaves the path
    // as the only thing a case varies.
    const auto entry = [](std::string path, std::string_view content = "x") {
        return testing::content_addressed_file(std::move(path), content, artifact_origin);
    };
    struct Case {
        std::string name;
        std::vector<ManifestFile> files;
        std::optional<Error> expected;
    };
    // The declared size no longer matches the one-byte content, which does not matter here because
    // the verifier receives only the manifest and not the files.
    auto big = entry("big");
    big.size = max_manifest_file_size;
    // Copied while big holds exactly the limit, so the increment puts this entry one byte over it.
    auto too_big = big;
    too_big.size += 1;
    // The address is replaced with a CDN form that does not contain the digest; otherwise the
    // capitals could be refused for the address instead.
    auto upper_digest = entry("upper");
    upper_digest.sha256 = std::string(64, 'A');
    upper_digest.url = "https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar";
    // The path part still follows the entry's digest, so the host is the only fault.
    auto other_host = entry("other");
    other_host.url = "https://other.example/sha256/" + other_host.sha256;
    // This and the next entry each carry two faults with different errors, and the error returned
    // shows which check runs first.
    auto bad_path_and_url = other_host;
    bad_path_and_url.path = "x/aux";
    auto bad_size_and_url = other_host;
    bad_size_and_url.size = max_manifest_file_size + 1;

    // Paths are compared in lower case: bytewise "B" (0x42) would come before "a" (0x61), yet "a
    // then B" is the pair that passes. In "mods, mods-1, mods/x" the sibling falls between a file
    // and the entries below it because '-' (0x2D) sorts before '/' (0x2F), so comparing neighbours
    // alone would miss the clash. In the last case the address of the second entry fails before
    // the order of the third is reached.
    const std::vector<Case> cases = {
        {"a then B", {entry("a"), entry("B")}, std::nullopt},
        {"B then a", {entry("B"), entry("a")}, Error::InvalidPath},
        {"b then a", {entry("b"), entry("a")}, Error::InvalidPath},
        {"a then a/b-like sibling a-", {entry("a"), entry("a-")}, std::nullopt},
        {"a.txt then A.TXT", {entry("a.txt"), entry("A.TXT")}, Error::DuplicatePath},
        {"the same path twice", {entry("a.txt"), entry("a.txt")}, Error::DuplicatePath},
        {"mods then mods/x.jar", {entry("mods"), entry("mods/x.jar")}, Error::DuplicatePath},
        {"Mods then mods/x/y.jar", {entry("Mods"), entry("mods/x/y.jar")}, Error::DuplicatePath},
        // The prefix need not be the entry just before.
        {"mods, mods-1, mods/x",
         {entry("mods"), entry("mods-1"), entry("mods/x")},
         Error::DuplicatePath},
        {"mods/x.jar then mods", {entry("mods/x.jar"), entry("mods")}, Error::InvalidPath},
        {"mod then mods/x", {entry("mod"), entry("mods/x")}, std::nullopt},
        {"con.txt", {entry("con.txt")}, Error::InvalidPath},
        {"x/aux", {entry("x/aux")}, Error::InvalidPath},
        {"x/LPT9.log", {entry("x/LPT9.log")}, Error::InvalidPath},
        {"a/b.", {entry("a/b.")}, Error::InvalidPath},
        {"a/b ", {entry("a/b ")}, Error::InvalidPath},
        {"a//b", {entry("a//b")}, Error::InvalidPath},
        {"./a", {entry("./a")}, Error::InvalidPath},
        {"a/../b", {entry("a/../b")}, Error::InvalidPath},
        {".TAMSEL/x", {entry(".TAMSEL/x")}, Error::InvalidPath},
        {"241 bytes", {entry(std::string(241, 'a'))}, Error::InvalidPath},
        {"com0.txt", {entry("com0.txt")}, std::nullopt},
        {"x/.tamsel/y", {entry("x/.tamsel/y")}, std::nullopt},
        {"a/ b", {entry("a/ b")}, std::nullopt},
        {"240 bytes", {entry(std::string(240, 'a'))}, std::nullopt},
        {"size 64 GiB", {big}, std::nullopt},
        {"size 64 GiB + 1", {too_big}, Error::Invalid},
        {"upper-case digest", {upper_digest}, Error::Invalid},
        {"address on another host", {other_host}, Error::InvalidUrl},
        // Within an entry: path, then size and digest, then address.
        {"bad path and address", {bad_path_and_url}, Error::InvalidPath},
        {"bad size and address", {bad_size_and_url}, Error::Invalid},
        // The first failing entry decides.
        {"address, then a path out of order",
         {entry("b"), other_host, entry("a")},
         Error::InvalidUrl},
    };
    for (const auto& [name, files, expected] : cases) {
        auto manifest = testing::manifest_header();
        manifest.files = files;
        EXPECT_EQ(failure(verify(testing::sign_manifest(manifest))), expected) << name;
    }
}

// The uniqueness, folder and order checks against the rules as they read, a set of every lowered
// path so far, over every list of up to four paths of a few names (one sorting between a name and
// its folder's entries, and one letter in both cases).
TEST(ManifestVerifier, PathChecksAgreeWithTheSetOfEarlierPaths) {
    // tolower is undefined for negative values other than EOF, which a signed char can hold, hence
    // the cast to unsigned char. The text is taken by value, so the caller's path stays as it was.
    const auto lowered = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // A deliberately simple model that returns the first error found. For each path it checks
    // repeats, then folders, then order, and the verifier must agree on that sequence: a list that
    // breaks several rules has just one expected error.
    const auto by_the_rules = [&](const std::vector<std::string>& paths) -> std::optional<Error> {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string path = lowered(paths[i]);
            // insert reports false when the lowered path was already there, so "a" followed by "A"
            // is a duplicate.
            if (!seen.insert(path).second) return Error::DuplicatePath;
            // Tries every proper folder prefix: for "a/b/c" these are "a" and "a/b". The path
            // itself is already in the set, but a prefix is shorter and cannot match it.
            for (auto slash = path.find('/'); slash != std::string::npos;
                 slash = path.find('/', slash + 1)) {
                if (seen.contains(path.substr(0, slash))) return Error::DuplicatePath;
            }
            // Comparing with the previous path is enough, since each earlier pair has already
            // passed. This line also catches a folder that comes after its own entry: for "a/b"
            // then "a" neither check above applies, and the result is InvalidPath.
            if (i > 0 && !(lowered(paths[i - 1]) < path)) return Error::InvalidPath;
        }
        return std::nullopt;
    };
    const std::vector<std::string> names = {"a", "A", "a-", "a/b", "a/B", "a-/b", "a/b/c", "b"};
    // Starts from the one empty list, which the first round needs as something to extend.
    std::vector<std::vector<std::string>> lists = {{}};
    for (std::size_t length = 1; length <= 4; ++length) {
        // A copy, because the loop appends to lists while it walks, and growth would invalidate
        // the iterators of the original.
        const auto shorter = lists;
        for (const auto& list : shorter) {
            // Extends only the lists made in the previous round. With 8 names this gives 1 + 8 +
            // 64 + 512 + 4096 = 4681 lists, and without the test shorter lists would be built
            // repeatedly.
            if (list.size() != length - 1) continue;
            for (const auto& name : names) {
                lists.push_back(list);
                lists.back().push_back(name);
            }
        }
    }
    // Each list also in the order the rules ask, where only repeats and folders can fail.
    const std::size_t made = lists.size();
    // Runs to the count taken beforehand, because the body appends; a bound of lists.size() would
    // move ahead of i and never be reached.
    for (std::size_t i = 0; i < made; ++i) {
        // Sorts a copy, so the unsorted list is kept as a case of its own.
        auto sorted = lists[i];
        // The empty braces select the default less-than, and lowered is the projection applied
        // before comparing. Stability keeps paths that differ only in case, such as "A" and "a",
        // in the order in which the list had them.
        std::ranges::stable_sort(sorted, {}, lowered);
        lists.push_back(std::move(sorted));
    }
    // An optional can serve as a map key because nullopt orders before any contained value, so
    // passes are counted beside the errors.
    std::map<std::optional<Error>, std::size_t> outcomes;
    for (const auto& paths : lists) {
        if (paths.empty()) continue;
        auto manifest = testing::manifest_header();
        for (const auto& path : paths) {
            // The path doubles as the content, which gives every entry a matching digest and
            // address and leaves only the path rules to fail.
            manifest.files.push_back(testing::content_addressed_file(path, path, artifact_origin));
        }
        const auto expected = by_the_rules(paths);
        ++outcomes[expected];
        std::string shown;
        for (const auto& path : paths) shown += path + " ";
        EXPECT_EQ(failure(verify(testing::sign_manifest(manifest))), expected) << shown;
    }
    // Each outcome is well represented.
    EXPECT_GT(outcomes[std::nullopt], 100u);
    // Guards the test itself: if a change to the names or the generator left few lists of one
    // kind, agreement with the model would prove little.
    EXPECT_GT(outcomes[Error::DuplicatePath], 500u);
    EXPECT_GT(outcomes[Error::InvalidPath], 500u);
}

TEST(ManifestVerifier, DownloadAddressesAgainstTheOrigins) {
    // Used both as the entry's digest and as the last part of its address, because a
    // content-addressed address has to name the same digest.
    const std::string sha(64, 'c');
    struct Case {
        std::string url;
        std::optional<Error> expected;
    };
    // Port 443 is the default for https and so means the same origin, while 8443 is another one.
    // The /data/ form is accepted on the Modrinth CDN but not on the artifact origin, so the path
    // form depends on the host. For the Forge CDN the first number passes with 3 digits but not
    // with 2 or 8, nor with a leading zero; the second passes as 456 and fails as 4567.
    const std::vector<Case> cases = {
        {"https://cdn.modrinth.com/sha256/" + sha, std::nullopt},
        {"https://artifacts.example:443/sha256/" + sha, std::nullopt},
        {"https://artifacts.example:8443/sha256/" + sha, Error::InvalidUrl},
        {"https://artifacts.example/data/AANobbMI/versions/4XRtXhtL/a.jar", Error::InvalidUrl},
        {"https://mediafilez.forgecdn.net/files/123/456/a.jar", std::nullopt},
        {"https://mediafilez.forgecdn.net/files/12/456/a.jar", Error::InvalidUrl},
        {"https://mediafilez.forgecdn.net/files/12345678/456/a.jar", Error::InvalidUrl},
        {"https://mediafilez.forgecdn.net/files/0123/456/a.jar", Error::InvalidUrl},
        {"https://mediafilez.forgecdn.net/files/123/4567/a.jar", Error::InvalidUrl},
        {"https://artifacts.example/sha256/" + sha + "?x=1", Error::InvalidUrl},
        {"https://artifacts.example/sha256/" + sha + "#x", Error::InvalidUrl},
        {"https://u@artifacts.example/sha256/" + sha, Error::InvalidUrl},
        {"http://artifacts.example/sha256/" + sha, Error::InvalidUrl},
        {"not a url", Error::InvalidUrl},
    };
    for (const auto& [url, expected] : cases) {
        auto manifest = testing::manifest_header();
        // Path, size and digest are valid here, so the address alone decides.
        manifest.files = {ManifestFile{.path = "f", .size = 1, .sha256 = sha, .url = url}};
        EXPECT_EQ(failure(verify(testing::sign_manifest(manifest))), expected) << url;
    }
}

TEST(ManifestVerifier, AllowedOriginsAreCheckedWhateverTheDocumentsHold) {
    const auto signed_manifest = testing::sign_manifest(sample_manifest());
    const auto empty_manifest = testing::sign_manifest(testing::manifest_header());
    // Shows that the manifest passes with the unchanged origins; without this the refusals below
    // could have another cause.
    ASSERT_TRUE(verify(signed_manifest, 5));
    for (const auto text : {"https://artifacts.example/files/", "https://artifacts.example/?x",
                            "https://artifacts.example/#x", "https://artifacts.example:8443/",
                            "http://artifacts.example/", "https://user@artifacts.example/"}) {
        // The good origins stay in the list and would still cover every entry, so a refusal must
        // come from the added origin itself.
        auto origins = default_origins();
        origins.push_back(*net::parse_url(text));
        EXPECT_EQ(failure(verify(signed_manifest, 5, ManifestSigner().trusted_keys(), origins)),
                  Error::Invalid)
            << text;
        // This manifest has no address to compare with an origin, so the error shows that the list
        // is examined even when no entry needs it.
        EXPECT_EQ(failure(verify(empty_manifest, 1, ManifestSigner().trusted_keys(), origins)),
                  Error::Invalid)
            << text;
    }
    // An empty list of origins is refused too, although a manifest without files would never
    // consult it.
    EXPECT_EQ(failure(verify(empty_manifest, 1, ManifestSigner().trusted_keys(), {})),
              Error::Invalid);
    // Only the artifact origin: the CDN entries no longer have a home.
    EXPECT_EQ(failure(verify(signed_manifest, 5, ManifestSigner().trusted_keys(),
                             {*net::parse_url(artifact_origin)})),
              Error::InvalidUrl);
}

TEST(ManifestVerifier, Envelope) {
    // The manifest stays valid and unchanged through the whole test, so the differences in outcome
    // come from the envelope.
    const auto manifest_text = testing::canonical_manifest(sample_manifest());
    const ManifestSigner signer;
    const auto good = signer.envelope_for(manifest_text);
    const auto good_text = testing::canonical_envelope(good);
    // An Ed25519 signature has 64 bytes, or 512 bits. At 6 bits a character that takes 86
    // characters, which hold 516 bits, hence the 4 spare ones used below.
    ASSERT_EQ(good.signature.size(), 86u);

    auto other_signature = good;
    // A well-formed signature by the right key over a text one blank longer. Its length and
    // alphabet are correct, so only the cryptographic check can refuse it.
    other_signature.signature = core::base64url_encode(signer.sign(manifest_text + " "));
    // The last of the 86 characters holds 2 bits of the signature and 4 unused ones: set the
    // lowest, keeping the length and the alphabet.
    auto unused_bits = good;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Since the 4 spare bits are zero, the last character's index is a multiple of 16, that is A,
    // Q, g or w. The exclusive or with 1 turns g (32) into h (33), which a lenient decoder would
    // read as the same 64 bytes.
    unused_bits.signature.back() = alphabet[alphabet.find(good.signature.back()) ^ 1];

    struct Case {
        std::string name;
        std::string text;
        Error expected;
    };
    // Edits a copy of the good envelope and writes it in canonical form again, so the changed
    // field is at fault and not the spelling of the text.
    const auto with = [&](std::function<void(SignatureEnvelope&)> edit) {
        auto envelope = good;
        edit(envelope);
        return testing::canonical_envelope(envelope);
    };
    // The errors separate three stages. A wrong shape or field format is Invalid, a well-formed id
    // that is not among the keys is UnknownKey, and a digest or signature that does not fit the
    // manifest is BadSignature. A signature string that cannot be decoded also counts as
    // BadSignature, whereas a number in its place breaks the record's shape and is Invalid.
    const std::vector<Case> cases = {
        {"line feed after the value", good_text + "\n", Error::NotCanonical},
        {"members out of order",
         replace_once(good_text, R"({"algorithm":"Ed25519","keyId":")" + good.keyId + "\",",
                      R"({"keyId":")" + good.keyId + R"(","algorithm":"Ed25519",)"),
         Error::NotCanonical},
        {"missing algorithm", replace_once(good_text, R"("algorithm":"Ed25519",)", ""),
         Error::Invalid},
        {"byte order mark", "\xEF\xBB\xBF" + good_text, Error::Invalid},
        {"empty", "", Error::Invalid},
        {"other schema", with([](auto& e) { e.schema = "tamsel-manifest-signature/v2"; }),
         Error::Invalid},
        {"other algorithm", with([](auto& e) { e.algorithm = "ed25519"; }), Error::Invalid},
        {"key id in capitals", with([](auto& e) { e.keyId = "Staging-20250101-8069eb3685347689"; }),
         Error::Invalid},
        {"unknown key id", with([](auto& e) { e.keyId = "staging-20250101-0000000000000000"; }),
         Error::UnknownKey},
        {"digest in capitals", with([](auto& e) {
             for (auto& c : e.manifestSha256) c = static_cast<char>(std::toupper(c));
         }),
         Error::Invalid},
        {"digest of other bytes", with([](auto& e) { e.manifestSha256 = std::string(64, '0'); }),
         Error::BadSignature},
        {"padded signature", with([](auto& e) { e.signature += "=="; }), Error::BadSignature},
        {"padding in place of the last character", with([](auto& e) { e.signature.back() = '='; }),
         Error::BadSignature},
        {"standard alphabet", with([](auto& e) { e.signature[0] = '+'; }), Error::BadSignature},
        {"short signature", with([](auto& e) { e.signature.pop_back(); }), Error::BadSignature},
        {"set unused bits", testing::canonical_envelope(unused_bits), Error::BadSignature},
        {"signature of other bytes", testing::canonical_envelope(other_signature),
         Error::BadSignature},
        {"signature as a number", replace_once(good_text, "\"" + good.signature + "\"", "1"),
         Error::Invalid},
    };
    for (const auto& [name, text, expected] : cases) {
        EXPECT_EQ(failure(verify(SignedManifest{manifest_text, text}, 5)), expected) << name;
    }
    // The unedited envelope passes, which ties the refusals above to their edits.
    EXPECT_TRUE(verify(SignedManifest{manifest_text, good_text}, 5));
}

TEST(ManifestVerifier, EnvelopeOfExactly4096BytesIsRead) {
    // The schema is padded to the limit: the envelope is read (and refused for its schema) rather
    // than refused for its size, so the two cases differ.
    const auto manifest_text = testing::canonical_manifest(sample_manifest());
    auto envelope = ManifestSigner().envelope_for(manifest_text);
    const auto base = testing::canonical_envelope(envelope).size();
    // Each x takes one byte in the written text, so the padding lands exactly on the limit: a base
    // of 300 bytes would get 3796 of them.
    envelope.schema += std::string(4096 - base, 'x');
    auto text = testing::canonical_envelope(envelope);
    // Checks the arithmetic first; if the padding were off, the cases below would no longer sit on
    // either side of the limit.
    ASSERT_EQ(text.size(), 4096u);
    EXPECT_EQ(failure(verify(SignedManifest{manifest_text, text}, 5)), Error::Invalid);
    // Now 4097 bytes. A line feed after the value would normally give NotCanonical, so Invalid
    // shows that the size was judged before the form.
    text += "\n";
    EXPECT_EQ(failure(verify(SignedManifest{manifest_text, text}, 5)), Error::Invalid);
    // A line feed within the limit shows it is the size, not the form, that decided above.
    auto small = testing::canonical_envelope(ManifestSigner().envelope_for(manifest_text)) + "\n";
    EXPECT_EQ(failure(verify(SignedManifest{manifest_text, small}, 5)), Error::NotCanonical);
}

TEST(ManifestVerifier, KeysAndSignatures) {
    const auto signed_manifest = testing::sign_manifest(sample_manifest());
    const ManifestSigner signer;
    const auto key_id = signer.key_id();

    // Another key under the trusted id.
    testing::Ed25519Seed other_seed{};
    // Any seed other than the default signer's would do; it only has to give a different key pair.
    other_seed.fill(7);
    // Because the id is a trusted one, the key lookup succeeds and the failure has to come from
    // the signature check.
    const ManifestSigner impostor(other_seed, key_id);
    EXPECT_EQ(failure(verify(testing::sign_manifest(sample_manifest(), impostor), 5)),
              Error::BadSignature);
    // The right key under an id the verifier does not know, and the reverse.
    const ManifestSigner renamed(testing::devnet_manifest_seed(),
                                 "staging-20990101-0123456789abcdef");
    EXPECT_EQ(failure(verify(testing::sign_manifest(sample_manifest(), renamed), 5)),
              Error::UnknownKey);
    // The same signature passes once the verifier knows the new id, so the refusal above concerned
    // the id and not the key.
    EXPECT_TRUE(
        verify(testing::sign_manifest(sample_manifest(), renamed), 5, renamed.trusted_keys()));
    // Several trusted keys: the envelope's id picks one.
    auto both = signer.trusted_keys();
    // merge moves over only entries whose id is not yet present. The two ids differ, so both keys
    // end up in the map.
    both.merge(ManifestSigner(other_seed, "other-key").trusted_keys());
    EXPECT_TRUE(verify(signed_manifest, 5, both));
    // Without any trusted key the id lookup fails, so the error is UnknownKey and not
    // BadSignature.
    EXPECT_EQ(failure(verify(signed_manifest, 5, {})), Error::UnknownKey);

    // Unusable trusted keys: not a curve point's encoding (y = 2^255 - 1 is beyond the field),
    // the identity (small order).
    Ed25519PublicKey not_canonical;
    not_canonical.fill(0xff);
    // The encoding is little-endian, so byte 31 is the most significant. Its top bit is not part
    // of y but carries the sign of x, and 0x7f leaves it clear.
    not_canonical[31] = 0x7f;
    Ed25519PublicKey identity{};
    // The identity is the point (0, 1); y = 1 in little-endian order is a first byte of 1 followed
    // by zeros.
    identity[0] = 1;
    for (const auto& key : {not_canonical, identity}) {
        // The unusable key is stored under the id that the envelope names, so the lookup succeeds
        // and the key itself is put to the test.
        EXPECT_EQ(failure(verify(signed_manifest, 5, TrustedKeys{{key_id, key}})),
                  Error::BadSignature);
    }
}

TEST(ManifestVerifier, MinimumSequence) {
    const auto signed_manifest = testing::sign_manifest(sample_manifest());  // sequence 5
    // A minimum of 0 adds no demand of its own; the header rules still refuse a manifest whose
    // sequence is 0.
    EXPECT_TRUE(verify(signed_manifest, 0));
    EXPECT_TRUE(verify(signed_manifest, 5));
    EXPECT_EQ(failure(verify(signed_manifest, 6)), Error::SequenceTooLow);
    // The largest possible minimum would expose a comparison that adds to it or subtracts from it
    // and wraps around.
    EXPECT_EQ(failure(verify(signed_manifest, UINT64_MAX)), Error::SequenceTooLow);
    // The signature is judged first.
    auto unsigned_manifest = signed_manifest;
    // This envelope is well formed and signed by the trusted key, but for another manifest. With
    // sequence 5 against a minimum of 6 both errors apply, and the signature's must win.
    unsigned_manifest.envelope = testing::sign_manifest(testing::manifest_header()).envelope;
    EXPECT_EQ(failure(verify(unsigned_manifest, 6)), Error::BadSignature);
}

// The array form of a file list with CDN addresses: about the shortest entries a release can
// have, so 200,001 of them still fit the 32 MiB limit and it is the count that decides. The text
// is written directly from one entry whose six-digit path is rewritten in place: a tree of this
// size would cost more than the verification.
std::string large_manifest(std::size_t entries) {
    const std::string head =
        R"(["tamsel-client-manifest/v1","big-1",1,"stable","2025-01-31T12:00:00.000Z","1.0.0",[)";
    // The leading comma separates entries and is left out for the first one. After the comma, the
    // bracket and the quote, the six path digits occupy indexes 3 to 8, which the loop below
    // relies on.
    std::string entry =
        R"(,["000000",1,")" + std::string(64, '5') +
        R"(","https://mediafilez.forgecdn.net/files/4711/089/f.jar","client",false])";
    std::string text;
    // Reserves room for all entries and the closing "]]" up front, so that a text of many
    // megabytes is not copied again and again as it grows.
    text.reserve(head.size() + entries * entry.size() + 2);
    text += head;
    for (std::size_t i = 0; i < entries; ++i) {
        // Writes the digits from right to left, always all six, so nothing remains of the previous
        // number: 123 puts 3, 2 and 1 at indexes 8, 7 and 6 and zeros before them, giving 000123.
        // The fixed width makes text order equal to numeric order, as the verifier requires, and
        // limits the function to a million entries.
        for (std::size_t digit = 0, rest = i; digit < 6; ++digit, rest /= 10) {
            entry[8 - digit] = static_cast<char>('0' + rest % 10);
        }
        // Appends from index 1 for the first entry, which skips its comma, and from index 0 for
        // the others.
        text.append(entry, i == 0 ? 1 : 0);
    }
    text += "]]";
    return text;
}

TEST(ManifestVerifier, TwoHundredThousandFilesPass) {
    const auto verified = verify(testing::sign_manifest_bytes(large_manifest(max_manifest_files)));
    ASSERT_TRUE(verified) << to_string(verified.error());
    // Must be an ASSERT, because front and back below are undefined on an empty list.
    ASSERT_EQ(verified->files.size(), max_manifest_files);
    EXPECT_EQ(verified->channel, ReleaseChannel::Stable);
    EXPECT_EQ(verified->files.front().path, "000000");
    // Numbering starts at 0, so the last of 200,000 paths is 199999.
    EXPECT_EQ(verified->files.back().path, "199999");
}

TEST(ManifestVerifier, TwoHundredThousandAndOneFilesFail) {
    // Refused before the envelope is read, so none is needed.
    const auto text = large_manifest(max_manifest_files + 1);
    // Makes sure the text is within the byte limit; above it the same error would come from the
    // size and say nothing about the count.
    ASSERT_LE(text.size(), max_manifest_bytes);
    EXPECT_EQ(failure(verify(SignedManifest{text, ""})), Error::Invalid);
}

TEST(TrustedKeys, BuiltInKeyHasTheReleaseKeyForm) {
    const auto keys = built_in_trusted_keys();
    // Stops the test unless there is exactly one key, since the next line dereferences begin.
    ASSERT_EQ(keys.size(), 1u);
    const auto& [id, key] = *keys.begin();
    // The 33 characters are 8 for "staging-", 8 digits, a hyphen and 16 hexadecimal digits.
    EXPECT_EQ(id.size(), 33u);
    EXPECT_TRUE(id.starts_with("staging-")) << id;
    EXPECT_TRUE(is_valid_key_id(id)) << id;
    // The function is not a template, so both branches must compile in every build, though just
    // one of them runs.
    if constexpr (build::is_devnet) {
        // The stand-in network signs with the builder's seed: the build must trust exactly it.
        EXPECT_EQ(keys, ManifestSigner().trusted_keys());
        EXPECT_TRUE(verify(testing::sign_manifest(sample_manifest()), 5, keys));
    } else {
        // In other builds the key that the tests sign with must not be trusted. UnknownKey below
        // shows that its id is absent as well, and not merely bound to another key.
        EXPECT_NE(key, ManifestSigner().public_key());
        EXPECT_EQ(failure(verify(testing::sign_manifest(sample_manifest()), 5, keys)),
                  Error::UnknownKey);
    }
}

}  // namespace
}  // namespace tamsel::manifest
