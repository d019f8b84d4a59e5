/*
 * Pins down the text of the active record from both sides: what the parser accepts and what the
 * writer produces. The first test builds JSON texts by hand, gives each to parse_active_state with
 * an expected version, and wants either success or InvalidMetadata. The second turns a filled-in
 * ActiveState into text and compares it character for character. The text wanted from the writer
 * equals what record() builds for the same id, so the form written is one the parser is shown to
 * accept.
 */
#include "java_runtime/runtime_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::java_runtime {
namespace {

using Kind = JavaRuntimeError::Kind;

const std::string runtime_id = "temurin-21.0.11-10-linux-x64";

// The defaults match what the first test expects, so a row changes only the member it is about.
// Nothing is escaped: an argument with a quote or a backslash would break the JSON.
std::string record(std::string_view id, std::string_view version = "21.0.11",
                   std::string_view architecture = "x86_64") {
    return "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"" + std::string(id) +
           "\",\"version\":\"" + std::string(version) + "\",\"architecture\":\"" +
           std::string(architecture) + "\"}";
}

TEST(ActiveRecord, OnlyTheExactObjectOfFourMembersIsValid) {
    ExpectedJavaRuntime expected;
    expected.version = "21.0.11";
    const std::string valid = record(runtime_id);
    struct Row {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The padded rows add 65'536 - valid.size() blanks to reach exactly 65,536 bytes; trailing
    // blanks are legal JSON, so the row with one more is refused for its size alone. The rows that
    // cut the last character drop the closing brace to append another member.
    const Row rows[] = {
        {"the installation's record", valid, true},
        {"members in another order with white space",
         "{ \"version\": \"21.0.11\", \"architecture\": \"x86_64\", \"runtimeId\": \"" +
             runtime_id + "\", \"schema\": \"tamsel-java-runtime/v1\" }\n",
         true},
        {"exactly 65,536 bytes", valid + std::string(65'536 - valid.size(), ' '), true},
        {"65,537 bytes", valid + std::string(65'537 - valid.size(), ' '), false},
        {"empty", "", false},
        {"the array form",
         "[\"tamsel-java-runtime/v1\",\"" + runtime_id + "\",\"21.0.11\",\"x86_64\"]", false},
        {"an id of 8 bytes", record("abcdefgh"), true},
        {"an id of 7 bytes", record("abcdefg"), false},
        {"an id of 96 bytes", record(std::string(96, 'a')), true},
        {"an id of 97 bytes", record(std::string(97, 'a')), false},
        {"an id starting with a dot", record(".temurin-21"), false},
        {"an id starting with a hyphen", record("-temurin-21"), false},
        {"an id starting with an underscore", record("_temurin-21"), false},
        {"an id with a capital", record("Temurin-21.0.11"), false},
        {"an id with a slash", record("temurin/../x"), false},
        {"another version", record(runtime_id, "21.0.10"), false},
        {"architecture amd64", record(runtime_id, "21.0.11", "amd64"), false},
        {"an extra member", valid.substr(0, valid.size() - 1) + ",\"path\":\"/x\"}", false},
        {"a member missing",
         "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"" + runtime_id +
             "\",\"version\":\"21.0.11\"}",
         false},
        {"a member twice", valid.substr(0, valid.size() - 1) + ",\"version\":\"21.0.11\"}", false},
        {"another schema", "{\"schema\":\"tamsel-java-runtime/v2\"" + valid.substr(valid.find(',')),
         false},
        {"text after the object", valid + "x", false},
        {"a second object", valid + valid, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parsed = parse_active_state(row.text, expected);
        if (row.accepted) {
            EXPECT_TRUE(parsed) << parsed.error().to_string();
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind(), Kind::InvalidMetadata);
        }
    }
}

TEST(ActiveRecord, IsWrittenCompactInDeclarationOrder) {
    // The members are filled by position, so reordering the fields of ActiveState breaks this line
    // as well as the expected text.
    const ActiveState state{std::string(active_state_schema), runtime_id, "21.0.11", "x86_64"};
    EXPECT_EQ(
        active_state_json(state),
        "{\"schema\":\"tamsel-java-runtime/v1\",\"runtimeId\":\"temurin-21.0.11-10-linux-x64\","
        "\"version\":\"21.0.11\",\"architecture\":\"x86_64\"}");
}

}  // namespace
}  // namespace tamsel::java_runtime
