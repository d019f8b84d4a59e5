/*
 * Follows the managed state from a manifest's client files to compact JSON text and back, through
 * files in a temporary game directory and through the parser and writer directly. Results are held
 * against an independent answer: a literal text, the text of the JSON tree, a std::map of the same
 * paths or a full copy of the state. The files are kept in byte order with each path once, so many
 * cases feed in unsorted or repeated paths. Refusals are compared by kind: InvalidState for a text
 * that cannot be read or written, ReparsePoint for the wrong sort of thing at a path, and Io for a
 * missing folder or a failed rename.
 */
#include "distribution/managed_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "distribution/managed_state_fixture.hpp"
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using manifest::FileCategory;
using manifest::ManifestFile;
using namespace managed_state_test;

// Two different digest texts. The sizes put beside them in the cases are free choices, as no file
// content is hashed here.
constexpr std::string_view digest_a =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view digest_b =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Binary mode keeps line breaks as given, which the size limit case depends on. The flush is
// checked so that a failed write shows here and not as a puzzling read later; ASSERT_TRUE leaves
// this helper only, and the calling test goes on.
void write_bytes(const stdfs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

// ---- writing and reading back -------------------------------------------------------------------

TEST(ManagedState, RoundTripWritesCompactTextWithFilesInByteOrder) {
    TempDir dir;
    const auto layout = layout_in(dir);
    ManagedState state;
    state.releaseId = "2025.01.31-beta";
    // The largest 64-bit value, 2^64 - 1. A reader or writer that went through a double would
    // round it and fail the comparison below.
    state.sequence = 18446744073709551615ULL;
    // Inserted out of order; byte order puts "Z" before "a" and the UTF-8 name last.
    state.files["mods/z.jar"] = {std::string(digest_b), 0};
    state.files["Zeta.txt"] = {std::string(digest_a), 3};
    state.files["\xc3\xa9t\xc3\xa9.txt"] = {std::string(digest_a), 7};
    // The quotes and the backslash need escaping in the text, and the size, 2^36, does not fit in
    // 32 bits.
    state.files["alpha \"q\"\\.txt"] = {std::string(digest_b), 68719476736ULL};

    ASSERT_TRUE(write_managed_state(testing::held_root(layout.root), layout, state));
    EXPECT_EQ(testing::read_file(state_path(layout)),
              std::string(R"({"schema":"tamsel-managed-state/v1","releaseId":"2025.01.31-beta",)") +
                  R"("sequence":18446744073709551615,"files":{"Zeta.txt":{"sha256":")" +
                  std::string(digest_a) + R"(","size":3},"alpha \"q\"\\.txt":{"sha256":")" +
                  std::string(digest_b) + R"(","size":68719476736},"mods/z.jar":{"sha256":")" +
                  std::string(digest_b) + R"(","size":0},")" + "\xc3\xa9t\xc3\xa9.txt" +
                  R"(":{"sha256":")" + std::string(digest_a) + R"(","size":7}}})");

    const auto read = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(read) << read.error().to_string();
    // Two layers: the outer one tells whether reading failed, the inner one whether there is a
    // state at all. Hence the double dereference below.
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, state);
    EXPECT_EQ(installed_sequence(testing::held_root(layout.root), layout).value_or(0),
              18446744073709551615ULL);
    // Only the state itself is left beside the store folders: no temporary sibling.
    EXPECT_EQ(testing::names_in(layout.managed_dir),
              (std::vector<std::string>{"artifacts", "managed-state.json", "staging"}));
}

// The state's text is written straight from the map of files; it must be, byte for byte and error
// for error, the text of the state's JSON tree.
TEST(ManagedState, TheWrittenTextIsTheTextOfTheStatesTree) {
    // The last two cases are refused, for a path and for a digest. The bad path stands behind a
    // valid file, so the direct writer meets it after it has already begun on the files.
    const struct {
        const char* what;
        ManagedFiles files;
    } cases[] = {
        {"no file", {}},
        {"several files, escapes and UTF-8",
         {{"mods/z.jar", {std::string(digest_b), 0}},
          {"Zeta.txt", {std::string(digest_a), 3}},
          {"\xc3\xa9t\xc3\xa9.txt", {std::string(digest_a), 7}},
          {"alpha \"q\"\\.txt\x01", {std::string(digest_b), 68719476736ULL}}}},
        {"a path that is not UTF-8",
         {{"a.txt", {std::string(digest_a), 1}}, {"b\xff.txt", {std::string(digest_b), 2}}}},
        {"a digest that is not UTF-8", {{"a.txt", {"\xc3", 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManagedState state;
        state.releaseId = "r-1";
        state.sequence = 7;
        state.files = c.files;
        // One call writes from the state itself, the other first builds the whole JSON tree and
        // writes that.
        const auto direct = core::write_json_compact(state);
        const auto from_tree = core::write_json_compact(core::to_json(state));
        ASSERT_EQ(direct.has_value(), from_tree.has_value());
        if (direct) {
            EXPECT_EQ(*direct, *from_tree);
        } else {
            // The messages must match as well, so that a caller cannot tell which of the two ways
            // was taken.
            EXPECT_EQ(direct.error().message, from_tree.error().message);
        }
    }
}

TEST(ManagedState, FailedWritesLeaveThePreviousStateAndNoTemporaryFile) {
    TempDir dir;
    const auto layout = layout_in(dir);
    ManagedState good;
    good.releaseId = "kept";
    ASSERT_TRUE(write_managed_state(testing::held_root(layout.root), layout, good));
    const auto before = testing::read_file(state_path(layout));

    // A text JSON cannot carry is refused before anything is opened.
    ManagedState bad = good;
    // The byte 0xFF occurs nowhere in valid UTF-8, so this release id has no JSON text.
    bad.releaseId = "\xff";
    const auto refused = write_managed_state(testing::held_root(layout.root), layout, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::InvalidState);
    EXPECT_EQ(testing::read_file(state_path(layout)), before);

    // A folder in place of the state: the rename fails and the temporary file is removed.
    TempDir other;
    const auto blocked = layout_in(other);
    stdfs::create_directory(state_path(blocked));
    // The inner folder keeps the blocking one from being empty, so it cannot simply be removed to
    // make room for the state file.
    stdfs::create_directory(state_path(blocked) / "inside");
    const auto failed = write_managed_state(testing::held_root(blocked.root), blocked, good);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Kind::Io);
    // The folder in the way is still listed, and no temporary file stands beside it.
    EXPECT_EQ(testing::names_in(blocked.managed_dir),
              (std::vector<std::string>{"artifacts", "managed-state.json", "staging"}));
}

TEST(ManagedState, TheManagedFolderMustBeARealFolderToWriteInto) {
    // A link in its place: transaction_links_test.cpp.
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::remove_all(layout.managed_dir);
    // Writing does not create the managed folder: a missing one is an Io error, whereas the read
    // below takes the same absence as a plain answer.
    const auto missing =
        write_managed_state(testing::held_root(layout.root), layout, ManagedState{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Kind::Io);
    // Nothing was made in its place, and no folder means no state.
    EXPECT_FALSE(stdfs::exists(layout.managed_dir));
    const auto none = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_FALSE(none->has_value());

    // Puts a file where the managed folder belongs. Its content is a valid state text, so a reader
    // that took this file for the state would succeed and be noticed.
    dir.write("game/.tamsel", sample_text());
    const auto file = write_managed_state(testing::held_root(layout.root), layout, ManagedState{});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), Kind::ReparsePoint);
    // The refused write has left the file in the folder's place as it was.
    EXPECT_EQ(testing::read_file(layout.managed_dir), sample_text());
    const auto read = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Kind::ReparsePoint);
}

// ---- reading ------------------------------------------------------------------------------------

TEST(ManagedState, NoStateFileMeansNoInstalledRelease) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto none = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // The fallback is 99 so that an error cannot pass for the expected 0, the sequence reported
    // when there is no state.
    EXPECT_EQ(installed_sequence(testing::held_root(layout.root), layout).value_or(99), 0u);
}

TEST(ManagedState, AFolderInPlaceOfTheStateIsRefused) {
    // Links and FIFOs in its place: linux/managed_state_test.cpp.
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::create_directory(state_path(layout));
    const auto read = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Kind::ReparsePoint);
    // The error has to come through. Turned into 0, it would look the same as a directory with no
    // installed release.
    const auto sequence = installed_sequence(testing::held_root(layout.root), layout);
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error().kind(), Kind::ReparsePoint);
}

TEST(ManagedState, ExactlyTheLimitIsReadAndOneByteMoreIsInvalid) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // Trailing line breaks are allowed after the object, so they pad the text to the limit.
    std::string text = sample_text();
    // Pads the short sample to exactly the limit. resize would cut a longer text, so the sample
    // must stay below managed_state_max_bytes.
    text.resize(managed_state_max_bytes, '\n');
    write_bytes(state_path(layout), text);
    const auto at_limit = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(at_limit) << at_limit.error().to_string();
    ASSERT_TRUE(at_limit->has_value());
    // The sample's own sequence shows that the object was read and not just let through for its
    // size.
    EXPECT_EQ((*at_limit)->sequence, 42u);

    // One more line break is still valid JSON, so the size is the only ground for refusing this
    // text.
    text.push_back('\n');
    write_bytes(state_path(layout), text);
    const auto over = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), Kind::InvalidState);
    // A sparse file of 4 GiB: linux/managed_state_test.cpp.
}

TEST(ManagedState, ParseAcceptsTheStoredFormsAndRefusesEverythingElse) {
    const std::string file_a = R"({"sha256":"x","size":1})";
    // Ends just after the colon of sequence, so each case supplies the number and whatever follows
    // it.
    const std::string head = R"({"schema":"tamsel-managed-state/v1","releaseId":"r","sequence":)";
    struct Case {
        std::string text;
        bool accepted;
    };
    // The accepted forms come first, then the refused ones. The schema must match to the letter,
    // case and trailing space included, and members may be neither missing, unknown nor doubled. A
    // sequence must be written as a plain unsigned integer: -0, 1.0 and 1e2 are refused for their
    // form although their values are whole, and 18446744073709551616 because it is one above the
    // 64-bit maximum. A path given twice inside files is accepted, while a second files member is
    // not.
    const Case cases[] = {
        {sample_text(), true},
        {sample_text() + "\r\n\t \n", true},
        {" " + sample_text(), true},
        // Members in another order read the same.
        {R"({"files":{},"sequence":42,"releaseId":"r-1","schema":"tamsel-managed-state/v1"})",
         true},
        // Keys and digests are taken as stored, a key given twice included.
        {head + R"(1,"files":{"":{"sha256":"","size":0},"../x":)" + file_a + "}}", true},
        {head + R"(1,"files":{"a":)" + file_a + R"(,"a":)" + file_a + "}}", true},

        {"", false},
        {"\xef\xbb\xbf" + sample_text(), false},
        {sample_text() + "x", false},
        {sample_text() + sample_text(), false},
        {R"({"schema":"tamsel-managed-state/v2","releaseId":"r","sequence":1,"files":{}})", false},
        {R"({"schema":"Tamsel-managed-state/v1","releaseId":"r","sequence":1,"files":{}})", false},
        {R"({"schema":"tamsel-managed-state/v1 ","releaseId":"r","sequence":1,"files":{}})", false},
        {R"({"schema":"tamsel-managed-state/v1","releaseId":"r","sequence":1})", false},
        {head + R"(1,"files":{},"extra":true})", false},
        {head + R"(1,"files":{},"files":{}})", false},
        {head + R"(-1,"files":{}})", false},
        {head + R"(-0,"files":{}})", false},
        {head + R"(1.5,"files":{}})", false},
        {head + R"(1.0,"files":{}})", false},
        {head + R"(1e2,"files":{}})", false},
        {head + R"(18446744073709551616,"files":{}})", false},
        {head + R"("1","files":{}})", false},
        {head + R"(1,"files":[]})", false},
        {head + R"(1,"files":null})", false},
        {head + R"(1,"files":{"a":{"sha256":"x"}}})", false},
        {head + R"(1,"files":{"a":{"sha256":"x","size":1,"mode":1}}})", false},
        {head + R"(1,"files":{"a":{"sha256":1,"size":1}}})", false},
        // The state is stored as objects alone: no array form, of the state or of a file.
        {R"(["tamsel-managed-state/v1","r-1",42,{}])", false},
        {R"(["tamsel-managed-state/v1","r-1",42])", false},
        {head + R"(1,"files":{"a":["x",1]}})", false},
        {R"("tamsel-managed-state/v1")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_managed_state(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) {
            // Whatever is wrong with a text, the caller sees the same kind.
            EXPECT_EQ(parsed.error().kind(), Kind::InvalidState);
        }
    }
}

TEST(ManagedState, AMalformedFileIsInvalidState) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // Well-formed JSON, but without sequence and files. The parser's kind must reach the caller of
    // both read functions unchanged.
    write_bytes(state_path(layout), R"({"schema":"tamsel-managed-state/v1","releaseId":"r"})");
    const auto read = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Kind::InvalidState);
    const auto sequence = installed_sequence(testing::held_root(layout.root), layout);
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error().kind(), Kind::InvalidState);
}

// ---- the text's size ----------------------------------------------------------------------------

// The size reckoned without writing is the written text's, byte for byte, whatever the writer
// escapes; a text the writer refuses is refused by the reckoning too.
TEST(ManagedState, TheTextSizeIsTheWrittenTextsWithoutWritingIt) {
    const auto with_files = [](ManagedFiles files) {
        ManagedState state;
        state.releaseId = "r";
        state.files = std::move(files);
        return state;
    };
    // The reckoning has to get several lengths right: separators for none, one and several files;
    // numbers of 1, 2 and 20 digits, as in 9, 10 and 18446744073709551615; and characters that
    // grow when escaped beside UTF-8 sequences of two, three and four bytes. The path with \x02 is
    // split into two literals because a hex escape takes in every hex digit after it, and the c of
    // ctl is one.
    const std::vector<ManagedState> states = {
        ManagedState{},
        ManagedState{
            "older-state/v0", "r \"q\" \\ \n\t\x01\x1f\x7f \xc3\xa9", 18446744073709551615ULL, {}},
        with_files({{"", {"", 0}}}),
        with_files({{"a.txt", {std::string(digest_a), 9}},
                    {"b.txt", {std::string(digest_b), 10}},
                    {"c.txt", {std::string(digest_b), 18446744073709551615ULL}}}),
        with_files({{"q\"uote\\back\nline\x02"
                     "ctl/\xe2\x82\xac.txt",
                     {"\"\x03", 123456789}},
                    {"\xf0\x9f\x8e\xb5/\x7f", {std::string(digest_a), 1}}}),
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.releaseId + " with " + std::to_string(state.files.size()) + " files");
        const auto size = managed_state_text_size(state);
        const auto text = serialize_managed_state(state);
        // Size and text are both required to succeed before they are compared, so a refusal by one
        // of them cannot go unnoticed.
        ASSERT_TRUE(size) << size.error().to_string();
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(*size, text->size());
    }

    ManagedState bad_schema;
    bad_schema.schema = "\xfe";
    ManagedState bad_release;
    bad_release.releaseId = "r\xff";
    // One bad text in each place that holds one: schema, release id, path and digest. The bytes
    // are bad in different ways: 0xFE and 0xFF occur nowhere in UTF-8, 0xC3 starts a sequence that
    // does not go on, and 0x80 continues one that was not begun.
    const std::vector<ManagedState> refused = {
        bad_schema,
        bad_release,
        with_files({{"ok", {std::string(digest_a), 1}}, {"\xc3", {std::string(digest_a), 1}}}),
        with_files({{"ok", {"\x80", 1}}}),
    };
    for (const auto& state : refused) {
        // Confirms first that the writer refuses the state, as the reckoning is measured against
        // the writer.
        ASSERT_FALSE(serialize_managed_state(state));
        const auto size = managed_state_text_size(state);
        ASSERT_FALSE(size);
        EXPECT_EQ(size.error().kind(), Kind::InvalidState);
    }
}

// ---- the files of a new state -------------------------------------------------------------------

TEST(ManagedState, CollectClientFilesKeepsClientFilesOnly) {
    // The Java record must drop out and the two client records stay, one of them empty and with
    // its last flag set. Of a record only path, digest and size are carried over.
    const std::vector<ManifestFile> files = {
        {"config/a.txt", 3, std::string(digest_a), "https://x/", FileCategory::Client, false},
        {"java/runtime.zip", 9, std::string(digest_b), "https://x/", FileCategory::Java, false},
        {"Mods/B.jar", 0, std::string(digest_b), "https://x/", FileCategory::Client, true},
    };
    // M is 0x4D and c is 0x63, so the capital comes first although the manifest lists it last.
    const ManagedFiles expected = {
        {"Mods/B.jar", {std::string(digest_b), 0}},
        {"config/a.txt", {std::string(digest_a), 3}},
    };
    EXPECT_EQ(collect_client_files(files), expected);
    EXPECT_TRUE(collect_client_files({}).empty());
}

// ---- the files' own order -----------------------------------------------------------------------

// The files of a state, as a map of the same paths would hold them: the oracle of the lookups and
// of the order.
using FileMap = std::map<std::string, ManagedFileState>;

// The map sorts by itself, so comparing maps says nothing about the order of files; the callers
// check that separately. emplace keeps the first entry of a path, so an earlier member left in
// front of the later one would show up as a wrong value.
FileMap as_map(const ManagedFiles& files) {
    FileMap map;
    for (const auto& [path, file] : files) map.emplace(path, file);
    return map;
}

// Builds one member of the files object: member("a", 1) gives "a":{"sha256":"...","size":1} with
// digest_a in it. The path goes in without escaping, so it must not contain quotes, backslashes or
// control characters.
std::string member(std::string_view path, std::uint64_t size) {
    return "\"" + std::string(path) + R"(":{"sha256":")" + std::string(digest_a) + R"(","size":)" +
           std::to_string(size) + "}";
}

// A state is read member by member; its files must come out in byte order whatever order the text
// holds them in, each path once: of a path given again, next to itself or not, the last member.
TEST(ManagedState, ReadFilesComeOutInByteOrderEachPathWithItsLastMember) {
    // Unlike the head of the parsing cases, this one already holds the sequence and ends in a
    // comma, ready for the files member.
    const std::string head = R"({"schema":"tamsel-managed-state/v1","releaseId":"r","sequence":1,)";
    std::string many;  // 3,000 files, last path first
    FileMap many_files;
    // Counting down does not give the exact reverse of byte order, since "a/10" sorts before
    // "a/2". The reader has to sort for real and cannot just turn the list round.
    for (int i = 2999; i >= 0; --i) {
        const std::string path = "a/" + std::to_string(i);
        // The comma goes before each member but the first, so the list ends without one.
        many += (many.empty() ? "" : ",") + member(path, static_cast<std::uint64_t>(i));
        many_files.emplace(path,
                           ManagedFileState{std::string(digest_a), static_cast<std::uint64_t>(i)});
    }
    // The same paths given again in the other order: each keeps its second member.
    std::string twice = many;
    FileMap twice_files;
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "a/" + std::to_string(i);
        // The second sizes run from 5000 to 7999 and the first from 0 to 2999. They cannot meet,
        // so a first member that survived would be seen: "a/0" must end with 5000, not 0.
        const auto size = static_cast<std::uint64_t>(i) + 5000;
        twice += "," + member(path, size);
        twice_files.emplace(path, ManagedFileState{std::string(digest_a), size});
    }
    const auto file = [](std::uint64_t size) {
        return ManagedFileState{std::string(digest_a), size};
    };
    // In the case repeated apart, b takes 1, 3 and 5 and a takes 2 and 4, so a ends with 4 and b
    // with 5. The neighbouring repeat has its paths already in order, so a reader that looks for
    // disorder alone would miss it. The refused cases show that members are accepted as files
    // nowhere but in a single files object.
    const struct {
        const char* what;
        std::string text;
        std::optional<FileMap> files;  // nullopt: refused
    } cases[] = {
        {"in byte order", head + R"("files":{)" + member("Z", 1) + "," + member("a", 2) + "}}",
         FileMap{{"Z", file(1)}, {"a", file(2)}}},
        {"out of order",
         head + R"("files":{)" + member("b", 1) + "," + member("Z", 2) + "," + member("a", 3) +
             "}}",
         FileMap{{"Z", file(2)}, {"a", file(3)}, {"b", file(1)}}},
        {"many, last first", head + R"("files":{)" + many + "}}", many_files},
        {"many, each given twice", head + R"("files":{)" + twice + "}}", twice_files},
        {"a path repeated apart",
         head + R"("files":{)" + member("b", 1) + "," + member("a", 2) + "," + member("b", 3) +
             "," + member("a", 4) + "," + member("b", 5) + "}}",
         FileMap{{"a", file(4)}, {"b", file(5)}}},
        {"a path repeated next to itself, in order",
         head + R"("files":{)" + member("a", 1) + "," + member("b", 2) + "," + member("b", 3) +
             "," + member("c", 4) + "}}",
         FileMap{{"a", file(1)}, {"b", file(3)}, {"c", file(4)}}},
        {"the array form",
         R"(["tamsel-managed-state/v1","r",1,{)" + member("b", 1) + "," + member("a", 2) + "}]",
         std::nullopt},
        {"a path repeated in a second files member",
         head + R"("files":{)" + member("a", 1) + R"(},"files":{)" + member("b", 2) + "}}",
         std::nullopt},
        {"files members under another member",
         R"({"schema":"tamsel-managed-state/v1","releaseId":{)" + member("a", 1) +
             R"(},"sequence":1,"files":{}})",
         std::nullopt},
        {"a member that is no file", head + R"("files":{)" + member("a", 1) + R"(,"b":[]}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse_managed_state(c.text);
        // Fatal because the lines below use the parsed state or its error according to c.files.
        ASSERT_EQ(parsed.has_value(), c.files.has_value());
        if (!parsed) {
            EXPECT_EQ(parsed.error().kind(), Kind::InvalidState);
            continue;
        }
        EXPECT_EQ(as_map(parsed->files), *c.files);
        // Checked on the list itself, since as_map has sorted its copy. Equal neighbours would
        // pass as sorted; the comparison above deals with repeated paths.
        EXPECT_TRUE(std::ranges::is_sorted(parsed->files, {},
                                           [](const auto& entry) { return entry.first; }));
    }
}

TEST(ManagedState, TheFilesAreLookedUpAndChangedAsAMapOfPaths) {
    // The path m is given twice. std::map keeps the first entry of an initializer list, so m must
    // start as {"1", 1} in both. This is the opposite of from_stored and collect_client_files at
    // the end of the test, where the last entry wins.
    ManagedFiles files = {
        {"m", {"1", 1}}, {"b", {"2", 2}}, {"m", {"3", 3}}, {"\xc3\xa9", {"4", 4}}};
    FileMap oracle = {{"m", {"1", 1}}, {"b", {"2", 2}}, {"m", {"3", 3}}, {"\xc3\xa9", {"4", 4}}};
    const auto same = [&] {
        EXPECT_EQ(as_map(files), oracle);
        // A path held twice would fold into one entry in as_map; the sizes would then differ.
        EXPECT_EQ(files.size(), oracle.size());
        // In the map's order too.
        EXPECT_TRUE(std::ranges::equal(files, oracle, [](const auto& a, const auto& b) {
            return a.first == b.first && a.second == b.second;
        }));
    };
    same();
    // The result tells whether the path was new: true for a here, false for m below, whose value
    // is replaced. std::map returns the same flag as the second half of a pair.
    EXPECT_EQ(files.insert_or_assign("a", {"5", 5}),
              oracle.insert_or_assign("a", ManagedFileState{"5", 5}).second);
    EXPECT_EQ(files.insert_or_assign("m", {"6", 6}),
              oracle.insert_or_assign("m", ManagedFileState{"6", 6}).second);
    // z is absent, so the index operator has to add it with an empty digest before the size is
    // set. b is present, so changing its digest must leave its size of 2 alone.
    files["z"].size = 7;
    oracle["z"].size = 7;
    files["b"].sha256 = "8";
    oracle["b"].sha256 = "8";
    same();
    // Five paths are present and four are absent: the empty one sorts before all others, c falls
    // between b and m, zz just after z, and \xc3 is the first byte of a present name without its
    // second. These are the spots where a search in a sorted list can slip.
    for (const std::string path : {"a", "b", "m", "z", "\xc3\xa9", "", "c", "zz", "\xc3"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files.contains(path), oracle.contains(path));
        EXPECT_EQ(files.count(path), oracle.count(path));
        const auto found = files.find(path);
        // Fatal on a mismatch, so that oracle.at is not asked for a path the map lacks.
        ASSERT_EQ(found != files.end(), oracle.contains(path));
        if (found != files.end()) {
            EXPECT_EQ(found->second, oracle.at(path));
        }
    }
    // Stored files may come in any order and with repeats: b is given as 1 and then as 2, and the
    // second stays.
    EXPECT_EQ(ManagedFiles::from_stored({{"b", {"1", 1}}, {"a", {}}, {"b", {"2", 2}}}),
              (ManagedFiles{{"a", {}}, {"b", {"2", 2}}}));
    const std::vector<ManifestFile> repeated = {
        {"b", 1, "1", "https://x/", FileCategory::Client, false},
        {"a", 0, "", "https://x/", FileCategory::Client, false},
        {"b", 2, "2", "https://x/", FileCategory::Client, false},
    };
    // Manifest records follow the same rule as stored files: sorted by path, the last record of a
    // path kept.
    EXPECT_EQ(collect_client_files(repeated), (ManagedFiles{{"a", {}}, {"b", {"2", 2}}}));
}

// ---- the state a release leaves -----------------------------------------------------------------

// The next state is written from the manifest's records without a copy of its own: its text, its
// size and its value must be those of the copy, byte for byte and error for error.
TEST(ManagedState, TheStateAReleaseLeavesIsThatOfItsOwnCopy) {
    const auto client = [](std::string path, std::string_view digest, std::uint64_t size) {
        return ManifestFile{std::move(path),      size, std::string(digest), "https://x/",
                            FileCategory::Client, false};
    };
    // Size and digest are fixed, as a Java file must not reach the state in any case.
    const auto java = [](std::string path) {
        return ManifestFile{std::move(path),    9,    std::string(digest_b), "https://x/",
                            FileCategory::Java, false};
    };
    // The first two cases both lead to a state without files, one from an empty manifest and one
    // because its single record is a Java file. With b, a, b the last b wins, so the state holds a
    // with 2 and b with 3.
    const struct {
        const char* what;
        std::vector<ManifestFile> files;
        std::optional<FileMap> expected;  // nullopt: refused (not UTF-8)
    } cases[] = {
        {"no file", {}, FileMap{}},
        {"Java files only", {java("java/runtime.zip")}, FileMap{}},
        {"out of order, escapes and UTF-8",
         {client("mods/z.jar", digest_b, 0), java("java/a.zip"), client("Zeta.txt", digest_a, 3),
          client("\xc3\xa9t\xc3\xa9.txt", digest_a, 7),
          client("alpha \"q\"\\.txt\x01", digest_b, 68719476736ULL)},
         FileMap{{"mods/z.jar", {std::string(digest_b), 0}},
                 {"Zeta.txt", {std::string(digest_a), 3}},
                 {"\xc3\xa9t\xc3\xa9.txt", {std::string(digest_a), 7}},
                 {"alpha \"q\"\\.txt\x01", {std::string(digest_b), 68719476736ULL}}}},
        {"a path listed twice: the last record",
         {client("b", digest_a, 1), client("a", digest_a, 2), client("b", digest_b, 3)},
         FileMap{{"a", {std::string(digest_a), 2}}, {"b", {std::string(digest_b), 3}}}},
        {"a path that is not UTF-8",
         {client("a", digest_a, 1), client("b\xff", digest_b, 2)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manifest::ClientManifest manifest;
        // The quotes make the release id need escaping too, so size and text are compared on more
        // than the paths.
        manifest.releaseId = "r \"2\"";
        manifest.sequence = 9;
        manifest.files = c.files;
        // The release works from the manifest's records, so the manifest is filled in beforehand
        // and stays alive and unchanged while the release is in use.
        const ReleaseState release(manifest);
        const ManagedState copy = release.to_state();
        EXPECT_EQ(copy.releaseId, manifest.releaseId);
        EXPECT_EQ(copy.sequence, 9u);
        EXPECT_EQ(copy.files, collect_client_files(manifest.files));
        // Java records and repeated paths must already be gone from the release's own view: the
        // manifest with b, a, b counts two files, not three.
        EXPECT_EQ(copy.files.size(), release.files().size());
        // Only the very state is the same; any member changed would be another text.
        EXPECT_TRUE(release.same_as(copy));
        // Each change touches one thing in a fresh copy: schema, release id, sequence or the set
        // of files. A comparison that skipped a member would still call one of these copies the
        // same.
        std::vector<std::function<void(ManagedState&)>> changes = {
            [](ManagedState& s) { s.schema += "x"; },
            [](ManagedState& s) { s.releaseId += "x"; },
            [](ManagedState& s) { ++s.sequence; },
            [](ManagedState& s) {
                // No case has this path, so the index operator adds a file and leaves the others
                // as they are.
                s.files["zz-another"] = {std::string(digest_a), 1};
            },
        };
        // Changing a digest or a size needs a file to change. With an empty list the index
        // operator would add one, which the change above already covers.
        if (!copy.files.empty()) {
            const std::string first = copy.files.begin()->first;
            changes.push_back([first](ManagedState& s) { s.files[first].sha256 += "0"; });
            changes.push_back([first](ManagedState& s) { ++s.files[first].size; });
        }
        for (const auto& change : changes) {
            ManagedState other = copy;
            change(other);
            EXPECT_FALSE(release.same_as(other));
        }

        const auto text = serialize_managed_state(release);
        const auto size = managed_state_text_size(release);
        ASSERT_EQ(text.has_value(), c.expected.has_value());
        ASSERT_EQ(size.has_value(), c.expected.has_value());
        // A path that is not UTF-8 is refused when text is made, not earlier: to_state and same_as
        // have already handled it above.
        if (!c.expected) {
            EXPECT_EQ(text.error().kind(), Kind::InvalidState);
            EXPECT_EQ(size.error().kind(), Kind::InvalidState);
            // The full copy must be refused as well, so the release is no stricter than its copy.
            EXPECT_FALSE(serialize_managed_state(copy));
            continue;
        }
        EXPECT_EQ(as_map(copy.files), *c.expected);
        // Text from the release and text from the copy must agree byte for byte; value() throws if
        // the copy is refused, which fails the test.
        EXPECT_EQ(*text, serialize_managed_state(copy).value());
        EXPECT_EQ(*size, text->size());
        const auto read = parse_managed_state(*text);
        ASSERT_TRUE(read) << read.error().to_string();
        // Closes the circle: the text written from the manifest's records, once parsed, is the
        // copy again, escaped characters included.
        EXPECT_EQ(*read, copy);
    }
}

}  // namespace
}  // namespace tamsel::distribution
