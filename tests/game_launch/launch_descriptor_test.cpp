/*
 * Checks how launch descriptor text becomes a record and which records are then accepted. Parsing
 * is tested on shape: one JSON object or a seven-value array, with nothing but blanks around it.
 * Validation is tested on values, by breaking a known good record in one place at a time, and the
 * path rule is also tested by itself. The cases share one good descriptor, kept both as a record
 * and as JSON text, and the two must stay equal for the parsing cases to hold.
 */
#include "game_launch/launch_descriptor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tamsel::game_launch {
namespace {

// Each call builds a new record, so a case may change its copy freely. The values mirror
// valid_members; a change to one side needs the same change to the other, or the comparisons after
// parsing fail.
LaunchDescriptor valid_descriptor() {
    return LaunchDescriptor{
        .schema = "tamsel-fabric-launch/v1",
        .minecraftVersion = "1.21.1",
        .fabricLoaderVersion = "0.16.9+build.1",
        .mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient",
        .assetIndex = "17",
        .classpath = {"libraries/fabric-loader.jar", "libraries/a/b.jar", "client.jar"},
        .natives = {"natives/lwjgl.so", "natives/x/openal.so"},
    };
}

// Kept without its braces so that rows can append a member or cut some off before object_of closes
// the object. The order matters to those rows: "schema" must stay first and "natives" last.
constexpr const char* valid_members =
    R"("schema":"tamsel-fabric-launch/v1","minecraftVersion":"1.21.1",)"
    R"("fabricLoaderVersion":"0.16.9+build.1",)"
    R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient","assetIndex":"17",)"
    R"("classpath":["libraries/fabric-loader.jar","libraries/a/b.jar","client.jar"],)"
    R"("natives":["natives/lwjgl.so","natives/x/openal.so"])";

std::string object_of(const std::string& members) {
    return "{" + members + "}";
}

TEST(LaunchDescriptor, ReadsTheObjectOrTheArrayForm) {
    const auto object = parse_launch_descriptor(object_of(valid_members));
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(*object, valid_descriptor());
    EXPECT_TRUE(validate_launch_descriptor(*object));

    // The array form has no keys, so the values stand in the order of the record's fields. The
    // blanks, tabs and line ends on both sides are part of the case: they are accepted, while the
    // form feed in the next test is not.
    const auto array = parse_launch_descriptor(
        " \r\n\t[\"tamsel-fabric-launch/v1\",\"1.21.1\",\"0.16.9+build.1\","
        "\"net.fabricmc.loader.impl.launch.knot.KnotClient\",\"17\","
        "[\"libraries/fabric-loader.jar\",\"libraries/a/b.jar\",\"client.jar\"],"
        "[\"natives/lwjgl.so\",\"natives/x/openal.so\"]]\r\n ");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(*array, valid_descriptor());
}

TEST(LaunchDescriptor, RefusesEveryOtherShape) {
    const std::string members = valid_members;
    // The list of natives is left out, so the array is sound JSON that is one value short.
    const std::string array_of_six =
        R"(["tamsel-fabric-launch/v1","1.21.1","0.16.9","net.fabricmc.loader.impl.launch.knot.)"
        R"(KnotClient","17",["a.jar"]])";
    struct Row {
        const char* what;
        std::string text;
    };
    // The rows that cut the text at "natives" rely on it being the last member: what remains is
    // still well formed, so the refusal comes from the absent or wrongly typed list and not from
    // broken JSON.
    const Row rows[] = {
        {"a key the record does not define", object_of(members + R"(,"extra":1)")},
        {"a key given twice", object_of(members + R"(,"assetIndex":"17")")},
        {"a missing key", object_of(members.substr(0, members.find(R"(,"natives")")))},
        {"text after the closing brace", object_of(members) + "x"},
        {"a second value", object_of(members) + "{}"},
        {"a form feed after it", object_of(members) + "\f"},
        {"a byte-order mark", "\xEF\xBB\xBF" + object_of(members)},
        {"six values in the array form", array_of_six},
        {"a number for a string", object_of(R"("schema":1,)" + members.substr(35))},
        {"a list entry that is not a string",
         object_of(members.substr(0, members.find(R"("natives")")) + R"("natives":[1])")},
        {"null for a list",
         object_of(members.substr(0, members.find(R"("natives")")) + R"("natives":null)")},
        {"not JSON", "natives/lwjgl.so"},
        {"nothing", ""},
    };
    // The number row drops the first 35 characters and puts a numeric schema in their place. If
    // the schema text changed length, that cut would land in the wrong spot and the row would be
    // refused merely for bad JSON, so the length is pinned here.
    ASSERT_EQ(members.substr(0, 35), R"("schema":"tamsel-fabric-launch/v1",)");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(parse_launch_descriptor(row.text));
    }
}

TEST(LaunchDescriptor, DescriptorPathRule) {
    struct Row {
        std::string path;
        bool safe;
    };
    // Dots are refused only as a whole part: "." and ".." fail, while "..." and ".hidden" pass.
    // Printable ASCII passes except the blank and the backslash; control bytes, 0x7F and bytes
    // above it fail. The row with a zero byte gives its length of 3, because a string made from
    // the bare literal would end at "a", which is a good path.
    const Row rows[] = {
        {"a", true},
        {"libraries/net/fabricmc/fabric-loader-0.16.9.jar", true},
        {"natives/lwjgl-3.3.3.so", true},
        {"~!@#$%^&*()_+{}|:\"<>?`-=[];',./x", true},
        {"...", true},
        {".hidden/.x", true},
        {"", false},
        {"/", false},
        {"/abs.jar", false},
        {"dir/", false},
        {"a//b", false},
        {"./a", false},
        {"a/./b", false},
        {"..", false},
        {"a/../b", false},
        {"a/..", false},
        {"a\\b", false},
        {"a b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"caf\xC3\xA9.jar", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_safe_relative_path(row.path), row.safe);
    }
}

TEST(LaunchDescriptor, EveryRuleIsChecked) {
    using Change = std::function<void(LaunchDescriptor&)>;
    // The 64 and 65 byte rows build on this to pin both sides of the length limit. The lambdas
    // hold it by reference, so it must outlive the loop that runs them.
    const std::string name64(64, 'a');
    struct Row {
        const char* what;
        Change change;
        bool valid;
    };
    // Each row makes one change, so the expected result points at one rule. Entries are compared
    // without regard to letter case, within a list and across both: "Libraries/A/B.JAR" clashes
    // with "libraries/a/b.jar", and "NATIVES/lwjgl.so" on the class path clashes with a native.
    // The descriptor's own name is matched exactly and as the whole path, so "Tamsel-Launch.json"
    // and "x/tamsel-launch.json" pass.
    const Row rows[] = {
        {"unchanged", [](LaunchDescriptor&) {}, true},
        {"schema of another version", [](auto& d) { d.schema = "tamsel-fabric-launch/v2"; }, false},
        {"schema with a blank", [](auto& d) { d.schema += " "; }, false},
        {"another game version", [](auto& d) { d.minecraftVersion = "1.21"; }, false},
        {"another main class",
         [](auto& d) { d.mainClass = "net.fabricmc.loader.impl.launch.knot.KnotServer"; }, false},
        {"main class in another case",
         [](auto& d) { d.mainClass = "net.fabricmc.loader.impl.launch.knot.knotclient"; }, false},
        {"loader version of 64 bytes", [&](auto& d) { d.fabricLoaderVersion = name64; }, true},
        {"loader version of 65 bytes", [&](auto& d) { d.fabricLoaderVersion = name64 + "a"; },
         false},
        {"empty loader version", [](auto& d) { d.fabricLoaderVersion.clear(); }, false},
        {"loader version with every allowed sign",
         [](auto& d) { d.fabricLoaderVersion = "Az09+._-"; }, true},
        {"loader version with a slash", [](auto& d) { d.fabricLoaderVersion = "0.16/9"; }, false},
        {"asset index of 64 bytes", [&](auto& d) { d.assetIndex = name64; }, true},
        {"asset index of 65 bytes", [&](auto& d) { d.assetIndex = name64 + "a"; }, false},
        {"empty asset index", [](auto& d) { d.assetIndex.clear(); }, false},
        {"asset index with a plus", [](auto& d) { d.assetIndex = "17+1"; }, false},
        {"asset index with a blank", [](auto& d) { d.assetIndex = "1 7"; }, false},
        {"no class path", [](auto& d) { d.classpath.clear(); }, false},
        {"no natives", [](auto& d) { d.natives.clear(); }, false},
        {"4,096 class-path entries",
         [](auto& d) {
             // The three default entries have to go first, or the list would hold 4,099. The new
             // ones run from "l/0" to "l/4095", exactly the limit.
             d.classpath.clear();
             for (int i = 0; i < 4096; ++i) d.classpath.push_back("l/" + std::to_string(i));
         },
         true},
        {"4,097 class-path entries",
         [](auto& d) {
             // The numbered names are all different, so one entry too many is the sole reason for
             // refusal, not a repeated path.
             d.classpath.clear();
             for (int i = 0; i < 4097; ++i) d.classpath.push_back("l/" + std::to_string(i));
         },
         false},
        {"4,097 natives",
         [](auto& d) {
             // These keep the "natives/" prefix that natives need, which leaves the count as the
             // one broken rule.
             d.natives.clear();
             for (int i = 0; i < 4097; ++i) d.natives.push_back("natives/" + std::to_string(i));
         },
         false},
        {"the descriptor on the class path",
         [](auto& d) { d.classpath.push_back("tamsel-launch.json"); }, false},
        {"the descriptor's name in another case on the class path",
         [](auto& d) { d.classpath.push_back("Tamsel-Launch.json"); }, true},
        {"the descriptor's name in a folder on the class path",
         [](auto& d) { d.classpath.push_back("x/tamsel-launch.json"); }, true},
        {"class-path entry with a '..' part",
         [](auto& d) { d.classpath.push_back("libraries/../x.jar"); }, false},
        {"class-path entry with a backslash",
         [](auto& d) { d.classpath.push_back("libraries\\x.jar"); }, false},
        {"native with a capital N", [](auto& d) { d.natives.push_back("Natives/x.so"); }, false},
        {"native outside natives/", [](auto& d) { d.natives.push_back("lib/x.so"); }, false},
        {"native that is the natives folder", [](auto& d) { d.natives.push_back("natives"); },
         false},
        {"native with a '..' part", [](auto& d) { d.natives.push_back("natives/../x.so"); }, false},
        {"native with two slashes", [](auto& d) { d.natives.push_back("natives//x.so"); }, false},
        {"native with a blank", [](auto& d) { d.natives.push_back("natives/x y.so"); }, false},
        {"two class-path entries differing in case",
         [](auto& d) { d.classpath.push_back("Libraries/A/B.JAR"); }, false},
        {"the same class-path entry twice",
         [](auto& d) { d.classpath.push_back(d.classpath.front()); }, false},
        {"a native folding equal to a class-path entry",
         [](auto& d) { d.classpath.push_back("NATIVES/lwjgl.so"); }, false},
        {"two natives differing in case", [](auto& d) { d.natives.push_back("natives/LWJGL.so"); },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row; a shared record would carry one row's damage into the next.
        auto descriptor = valid_descriptor();
        row.change(descriptor);
        EXPECT_EQ(validate_launch_descriptor(descriptor), row.valid);
    }
}

}  // namespace
}  // namespace tamsel::game_launch
