/*
 * Checks the command that reports whether an API address is configured and in which mode, first by
 * calling it with a base address, then by name through the dispatcher with a calling window.
 * Answers are compared as compact JSON text and refusals as their error text.
 */
#include "commands/api_connection_command.hpp"

#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "command_harness.hpp"
#include "core/json_writer.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::commands {
namespace {

// Hosts are built from the build's own domain, so the cases hold for whichever domain it is
// configured with.
const std::string apex(build::apex_domain);
const std::string staging_host = "staging." + apex;

TEST(GetApiConnection, AnswersConfiguredAndModeWithoutTraffic) {
    struct Case {
        std::string base;
        std::string answer;  // the JSON result, or the error's text
    };
    // A base of nothing but whitespace is a normal answer, "disabled", not an error. Plain http is
    // an error even for the apex domain itself.
    const Case cases[] = {
        {api::built_in_base_address(), R"({"configured":true,"mode":"production"})"},
        {"https://" + staging_host + "/", R"({"configured":true,"mode":"staging"})"},
        {" \t\n", R"({"configured":false,"mode":"disabled"})"},
        {"http://" + apex + "/", "TMS-API-0002: API address is rejected by launcher policy"},
    };
    for (const auto& c : cases) {
        const auto connection = get_api_connection(c.base);
        const std::string answer = connection ? core::write_json_compact(*connection).value()
                                              : connection.error().to_string();
        EXPECT_EQ(answer, c.answer) << c.base;
    }
}

TEST(GetApiConnection, IsWiredIntoTheDispatcherBehindTheWindowGuard) {
    tamsel::testing::TempDir dir;
    testing::ScratchShell shell(dir.path());
    ManagedStates states;
    const CommandContext context{shell, states};

    const auto answer = testing::call(context, "get_api_connection");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(core::write_json_compact(*answer).value(),
              R"({"configured":true,"mode":"production"})");

    // Same command and state, but called from the window "other": the guard answers with an error
    // in place of the connection.
    const auto refused = testing::call(context, "get_api_connection", "{}", "other");
    EXPECT_EQ(refused,
              CommandAnswer(std::unexpected("TMS-NATIVE-0001: command rejected for this window")));
}

}  // namespace
}  // namespace tamsel::commands
