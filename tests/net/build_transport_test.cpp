#include "net/build_transport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "devnet/server.hpp"
#include "manifest/manifest_rules.hpp"

namespace tamsel::net {
namespace {

TEST(BuildTransport, LauncherSettingsCarryTheUserAgentAndThisBuildsTransport) {
    const HttpSettings settings = launcher_http_settings();
    EXPECT_EQ(settings.user_agent, "TamselLauncher/" + std::string(build::launcher_version) +
                                       " (https://" + std::string(build::apex_domain) + ")");
    // The client picks its own time-outs; these are HttpSettings' own.
    EXPECT_EQ(settings.connect_timeout, HttpSettings{}.connect_timeout);
    EXPECT_EQ(settings.total_timeout, HttpSettings{}.total_timeout);
#if TAMSEL_STAND_IN_TRANSPORT
    EXPECT_EQ(settings.ca_file, stand_in_ca_file());
#else
    // Where build::is_devnet is false, HttpSession::create refuses a CA file or a mapping, so a
    // stray value here would leave the launcher without a session.
    EXPECT_TRUE(settings.ca_file.empty());
    EXPECT_TRUE(settings.connect_to.empty());
    EXPECT_TRUE(check_build_transport_environment().has_value());
#endif
}

#if TAMSEL_STAND_IN_TRANSPORT

// Sets TAMSEL_DEVNET_ADDRESS for one scope; the suite's cases run one at a time, and nothing else
// in this process writes the environment.
class AddressVariable {
public:
    // The 1 overwrites a value already set. The destructor unsets the variable and does not bring
    // the earlier value back, so two of these must not overlap.
    explicit AddressVariable(const std::string& value) {
        ::setenv(std::string(stand_in_address_variable).c_str(), value.c_str(), 1);
    }
    ~AddressVariable() { ::unsetenv(std::string(stand_in_address_variable).c_str()); }
    AddressVariable(const AddressVariable&) = delete;
    AddressVariable& operator=(const AddressVariable&) = delete;
};

TEST(StandInAddress, OnlyANumericLoopbackAddressWithAPortIsTaken) {
    const std::string form = "must be ADDRESS:PORT, e.g. 127.0.0.2:443";
    const std::string port = "must end in a port from 1 to 65535";
    const std::string brackets = "must write an IPv6 address in brackets, e.g. [::1]:443";
    const std::string numeric = "must name a numeric address, not a host name";
    const std::string loopback = "must name a loopback address (127.x.x.x or [::1])";
    struct Case {
        std::string_view text;
        std::string_view address;  // what is taken, or empty
        std::string refusal;       // why not, after the variable's name
    };
    // Ports are tried at both edges: 1 passes, 0 and 65536 fail. A sign, a blank or a line break
    // beside the digits fails too, so the port must be digits to the very end.
    const Case cases[] = {
        {"127.0.0.2:443", "127.0.0.2:443", ""},
        {"127.0.0.1:8443", "127.0.0.1:8443", ""},
        {"127.255.255.254:1", "127.255.255.254:1", ""},
        {"127.2:443", "127.0.0.2:443", ""},  // the URL Standard's IPv4 forms, written canonically
        {"[::1]:443", "[::1]:443", ""},
        {"[0:0:0:0:0:0:0:1]:443", "[::1]:443", ""},
        {"127.0.0.2", "", form},
        {"127.0.0.2:", "", form},
        {":443", "", form},
        {"127.0.0.2:0", "", port},
        {"127.0.0.2:65536", "", port},
        {"127.0.0.2:+443", "", port},
        {"127.0.0.2:44 3", "", port},
        {"127.0.0.2:443\n", "", port},
        {"::1:443", "", brackets},
        {"[::2]:443", "", loopback},
        {"10.0.0.1:443", "", loopback},
        {"192.168.1.20:443", "", loopback},
        {"localhost:443", "", numeric},
        {"releases.localhost:443", "", numeric},
        {"127.0.0.2.evil:443", "", numeric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto parsed = parse_stand_in_address(c.text);
        if (c.address.empty()) {
            // The streamed to_string() runs only if the assertion fails, which is when parsed does
            // hold an address; error() below is guarded the same way.
            ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
            EXPECT_EQ(parsed.error(), "TAMSEL_DEVNET_ADDRESS " + c.refusal);
        } else {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->to_string(), c.address);
        }
    }
}

// One mapping for each stand-in host to `address`.
std::vector<std::string> every_host_to(std::string_view address) {
    std::vector<std::string> mappings;
    // The order counts, because the vectors are compared element by element and one test replaces
    // front(), the apex domain's entry.
    for (const auto& host :
         {std::string(build::apex_domain), std::string(build::release_host),
          std::string("cdn.modrinth.com"), std::string("mediafilez.forgecdn.net")}) {
        mappings.push_back(host + ":443:" + std::string(address));
    }
    return mappings;
}

TEST(StandInAddress, EveryStandInHostGoesToTheNetworkAndAMalformedVariableStopsStartUp) {
    // The mod CDNs are served under the names the manifest's address rule accepts.
    EXPECT_EQ(stand_in_modrinth_cdn_host, manifest::modrinth_cdn_host);
    EXPECT_EQ(stand_in_curseforge_cdn_host, manifest::curseforge_cdn_host);

    ASSERT_TRUE(check_build_transport_environment().has_value());
    // Unset: the default address, so not even a mod CDN is reached under its real name.
    EXPECT_EQ(launcher_http_settings().connect_to, every_host_to("127.0.0.1:443"));
    {
        // The block ends this variable before the next is made; otherwise its destructor would
        // unset the later value.
        AddressVariable variable("127.0.0.2:8443");
        EXPECT_TRUE(check_build_transport_environment().has_value());
        EXPECT_EQ(launcher_http_settings().connect_to, every_host_to("127.0.0.2:8443"));
        // Mappings a test sets take the variable's place while they last; the hosts they leave
        // out still go to the variable's address.
        set_stand_in_connect_to({"localhost:443:127.0.0.1:9"});
        auto expected = every_host_to("127.0.0.2:8443");
        expected.front() = "localhost:443:127.0.0.1:9";
        EXPECT_EQ(launcher_http_settings().connect_to, expected);
        set_stand_in_connect_to({});
        EXPECT_EQ(launcher_http_settings().connect_to, every_host_to("127.0.0.2:8443"));
    }
    {
        AddressVariable variable("stand-in.example:443");
        const auto checked = check_build_transport_environment();
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(),
                  "TAMSEL_DEVNET_ADDRESS must name a numeric address, not a host name");
        // The settings report nothing themselves. A refused address gives the default mappings, so
        // only check_build_transport_environment() tells the caller about it.
        EXPECT_EQ(launcher_http_settings().connect_to, every_host_to("127.0.0.1:443"));
    }
    // Empty counts as unset.
    AddressVariable variable("");
    EXPECT_TRUE(check_build_transport_environment().has_value());
    EXPECT_EQ(launcher_http_settings().connect_to, every_host_to("127.0.0.1:443"));
}

// Two stand-in networks on one machine: the first on 127.0.0.1, the second on 127.0.0.2. A client
// with the launcher's default settings reaches whichever the variable names, under both host
// names, and the other one sees nothing.
TEST(StandInAddress, AClientReachesTheNetworkTheVariableNames) {
    tamsel::testing::clear_proxy_environment();
    std::signal(SIGPIPE, SIG_IGN);
    struct Network {
        std::unique_ptr<devnet::Server> server;
        std::string name;
    };
    std::vector<Network> networks;
    for (const auto& [address, name] :
         {std::pair{"127.0.0.1", "first"}, std::pair{"127.0.0.2", "second"}}) {
        devnet::ServerOptions options;
        options.identity = tamsel::testing::stand_in_leaf(stand_in_host_names());
        options.address = address;
        auto server = devnet::Server::start(std::move(options));
        ASSERT_TRUE(server.has_value()) << server.error().message;
        // The body is the network's own name, because both servers serve the same hosts and the
        // host alone could not tell them apart.
        for (const auto& host : stand_in_host_names()) {
            (*server)->route({"GET", host, "/which"},
                             [name = std::string(name)](const devnet::Request&) {
                                 return devnet::Response::text(200, name);
                             });
        }
        networks.push_back({std::move(*server), name});
    }

    for (const auto& target : networks) {
        SCOPED_TRACE(target.name);
        // Without this the second round would still count the first round's requests and miss the
        // zero expected of the other network.
        for (const auto& network : networks) network.server->clear_requests();
        const std::string address = (target.name == "first" ? "127.0.0.1:" : "127.0.0.2:") +
                                    std::to_string(target.server->port());
        AddressVariable variable(address);
        // The settings must be built while the variable is set; made earlier, they would map the
        // hosts to the default address.
        auto session = HttpSession::create(launcher_http_settings());
        ASSERT_TRUE(session.has_value()) << session.error().detail;
        for (const auto& host : stand_in_host_names()) {
            const auto url = parse_url("https://" + host + "/which");
            ASSERT_TRUE(url.has_value());
            const HttpRequest request{HttpMethod::Get, *url, {}, {}, {}, {}};
            const auto answer = fetch_bounded(*session, request, 1024);
            ASSERT_TRUE(answer.has_value()) << host << ": " << answer.error().detail;
            EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), target.name) << host;
        }
        for (const auto& network : networks) {
            // Exactly one request for each host, so a retry would show here too.
            EXPECT_EQ(network.server->request_count(),
                      network.name == target.name ? stand_in_host_names().size() : 0u)
                << network.name;
        }
    }
}

#endif

}  // namespace
}  // namespace tamsel::net
