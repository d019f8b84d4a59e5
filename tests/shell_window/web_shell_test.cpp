// The Linux shell in a real window: GTK and WebKitGTK on a virtual display, serving a small test
// page through the app scheme, with fakes for what would leave the machine or the process
// (opening links, the folder chooser, the restart, the update feed).
#include "shell/web_shell.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/managed_states.hpp"
#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "shell/assets.hpp"
#include "shell/linux/app_scheme.hpp"
#include "shell/linux/glib_ref.hpp"
#include "shell/linux/web_shell_native.hpp"
#include "shell/shell_context.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::shell {
const AssetTable& window_test_page();
}

namespace tamsel::core {
// Failures show JSON as text.
void PrintTo(const JsonValue& value, std::ostream* out) {
    auto text = write_json_compact(value);
    *out << (text ? *text : std::string("<unwritable JSON>"));
}
}  // namespace tamsel::core

namespace tamsel::shell {
namespace {

using core::JsonValue;

// Far beyond any real wait (a page load takes about a second on a busy machine); it only turns a
// hang into a failure.
constexpr std::chrono::milliseconds safety_limit = std::chrono::seconds(60);

// Runs the main loop until `done` holds; false when `limit` passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = safety_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short heartbeat, so conditions changed by other threads are seen too.
    const guint heartbeat = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(heartbeat);
    return reached;
}

// One script's answer. The caller and the script's callback share it, so a caller that stopped
// waiting (the script outlived its limit) leaves it safely to the callback, whose late answer
// then lands here and is dropped with it.
struct ScriptOutcome {
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting
    std::expected<JsonValue, std::string> value = std::unexpected(std::string("no answer"));
};

// Answers that arrived after their caller had stopped waiting (main thread only).
int late_answers = 0;

// Runs `body` as an async function in the page and answers its value, which the body hands back
// as JSON text (return JSON.stringify(...)).
std::expected<JsonValue, std::string> run_js(WebKitWebView* view, const std::string& body,
                                             std::chrono::milliseconds limit = safety_limit) {
    auto outcome = std::make_shared<ScriptOutcome>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<ScriptOutcome>> held(
                static_cast<std::shared_ptr<ScriptOutcome>*>(data));
            ScriptOutcome& out = **held;
            GErrorRef error;
            const GObjectRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                out.value = std::unexpected(std::string(error ? error->message : "failed"));
            } else {
                const GCharRef text(jsc_value_to_string(value.get()));
                auto parsed = core::parse_json(text ? text.get() : "");
                out.value =
                    parsed ? std::expected<JsonValue, std::string>(std::move(*parsed))
                           : std::unexpected("not JSON: " + std::string(text ? text.get() : ""));
            }
            out.done = true;
            if (out.abandoned) ++late_answers;
        },
        new std::shared_ptr<ScriptOutcome>(outcome));
    if (!pump_until([&] { return outcome->done; }, limit)) {
        outcome->abandoned = true;
        return std::unexpected("script never ended");
    }
    return std::move(outcome->value);
}

JsonValue json(std::string_view text) {
    auto value = core::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : JsonValue();
}

// The launcher's own context around the test page.
const ShellContext& test_context() {
    static const ShellContext context = [] {
        auto built = generated_context(window_test_page());
        if (!built) {
            std::fprintf(stderr, "the shell context cannot be built\n");
            std::abort();
        }
        return std::move(*built);
    }();
    return context;
}

commands::ManagedStates& states() {
    static commands::ManagedStates* managed = new commands::ManagedStates();
    return *managed;
}

// What the fakes saw, and what they answer next.
struct Desk {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<FolderDialogOptions> dialogs;
    std::deque<FolderChoice> folder_answers;
    std::vector<std::string> updater_calls;
    std::vector<std::thread::id> updater_threads;
    bool opener_throws = false;  // the link opener fails as a bug would, with an exception

    DesktopServices services() {
        return DesktopServices{
            .open_uri = [this](const std::string& url) -> std::expected<void, std::string> {
                std::lock_guard lock(mutex);
                if (opener_throws) throw std::runtime_error("the opener broke");
                opened.push_back(url);
                return {};
            },
            .pick_folder =
                [this](const FolderDialogOptions& options, std::function<void(FolderChoice)> done) {
                    FolderChoice answer = std::optional<std::string>{};
                    {
                        std::lock_guard lock(mutex);
                        dialogs.push_back(options);
                        if (!folder_answers.empty()) {
                            answer = std::move(folder_answers.front());
                            folder_answers.pop_front();
                        }
                    }
                    done(std::move(answer));
                },
            .restart = [] { return std::string("the launcher could not be restarted: test"); },
            .updater = [this](const std::string& command,
                              const JsonValue& args) -> commands::CommandAnswer {
                std::lock_guard lock(mutex);
                updater_calls.push_back(command);
                updater_threads.push_back(std::this_thread::get_id());
                if (command == "check") return json(R"js({"rid":1,"version":"9.9.9"})js");
                if (command == "download_and_install" && args.find("rid") != nullptr) {
                    return JsonValue(nullptr);
                }
                return std::unexpected("no such update");
            },
        };
    }

    void reset() {
        std::lock_guard lock(mutex);
        opened.clear();
        dialogs.clear();
        folder_answers.clear();
        updater_calls.clear();
        updater_threads.clear();
        opener_throws = false;
    }

    std::vector<std::string> opened_urls() {
        std::lock_guard lock(mutex);
        return opened;
    }
};

// One window serves the whole suite (a new web view costs a new web process); each test starts
// from a fresh load of the page and fresh fakes.
class WebShellWindow : public ::testing::Test {
protected:
    static inline Desk* desk = nullptr;
    static inline WebShell* shell = nullptr;
    static inline std::string unavailable;
    static inline int loads_finished = 0;
    static inline std::vector<std::string> decided;  // navigations the shell was asked about

    static bool was_decided(std::string_view uri) {
        return std::find(decided.begin(), decided.end(), uri) != decided.end();
    }

    static void SetUpTestSuite() {
        desk = new Desk();
        auto created =
            WebShell::create(test_context(), WebShellOptions{.states = &states(),
                                                             .services = desk->services(),
                                                             .on_close = [] { std::abort(); }});
        if (!created) {
            unavailable = created.error();
            return;
        }
        shell = created->release();
        g_signal_connect(shell->native().view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) ++loads_finished;
                         }),
                         nullptr);
        // Seen before the shell decides, so a test can wait for a refusal, which leaves no trace.
        g_signal_add_emission_hook(
            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
            +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
                auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
                if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
                    WebKitNavigationAction* action =
                        webkit_navigation_policy_decision_get_navigation_action(
                            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    decided.emplace_back(
                        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                }
                return TRUE;
            },
            nullptr, nullptr);
        shell->open();
    }

    static void TearDownTestSuite() {
        delete shell;
        shell = nullptr;
        delete desk;
        desk = nullptr;
    }

    void SetUp() override {
        if (shell == nullptr) GTEST_SKIP() << unavailable;
        desk->reset();
        decided.clear();
        ASSERT_TRUE(load("tamsel://localhost/index.html")) << "the page never became ready";
    }

    WebKitWebView* view() const { return shell->native().view; }
    GtkWindow* window() const { return shell->native().window; }

    // Loads `uri` (the same page again when empty) and waits until that load has ended and the
    // page's script has run.
    bool load(const char* uri) {
        const int before = loads_finished;
        if (uri == nullptr) {
            webkit_web_view_reload(view());
        } else {
            webkit_web_view_load_uri(view(), uri);
        }
        return pump_until([&] {
            if (loads_finished == before || webkit_web_view_is_loading(view())) return false;
            auto ready = run_js(view(), "return JSON.stringify(window.__pageReady === true);");
            return ready && *ready == JsonValue(true);
        });
    }

    JsonValue page(const std::string& body) {
        auto value = run_js(view(), body);
        EXPECT_TRUE(value.has_value()) << value.error() << "\n" << body;
        return value ? std::move(*value) : JsonValue();
    }

    // The outcome of invoke(cmd, args) as the page sees it.
    JsonValue invoke(std::string_view cmd, std::string_view args = "undefined") {
        return page(R"js(
            try {
                const value = await window.__TAMSEL_SHELL__.invoke()js" +
                    json_string(cmd) + ", " + std::string(args) + R"js();
                return JSON.stringify({ ok: value === undefined ? '<undefined>' : value });
            } catch (error) {
                return JSON.stringify({ rejected: error, type: typeof error });
            })js");
    }

    static std::string json_string(std::string_view text) {
        return "\"" + std::string(text) + "\"";
    }

    static JsonValue rejected(std::string_view text) {
        return JsonValue(
            core::JsonObject{{"rejected", JsonValue(text)}, {"type", JsonValue("string")}});
    }
    static JsonValue resolved(JsonValue value) {
        return JsonValue(core::JsonObject{{"ok", std::move(value)}});
    }
};

TEST_F(WebShellWindow, OpensAtItsSizeCentredWithTitleAndIcon) {
    EXPECT_STREQ(gtk_window_get_title(window()), "Тамсел");
    EXPECT_EQ(page("return JSON.stringify(document.title);"), JsonValue("Тамсел"));
    EXPECT_TRUE(gtk_window_get_resizable(window()));

    int width = 0;
    int height = 0;
    gtk_window_get_size(window(), &width, &height);
    EXPECT_EQ(width, 1120);
    EXPECT_EQ(height, 720);

    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    int x = 0;
    int y = 0;
    gtk_window_get_position(window(), &x, &y);
    EXPECT_NEAR(x, screen.x + (screen.width - 1120) / 2, 1);
    EXPECT_NEAR(y, screen.y + (screen.height - 720) / 2, 1);

    GdkPixbuf* icon = gtk_window_get_icon(window());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

    // It grows without limit but never shrinks below its minimum.
    gtk_window_resize(window(), 400, 300);
    ASSERT_TRUE(pump_until([&] {
        gtk_window_get_size(window(), &width, &height);
        return width != 1120 || height != 720;
    }));
    EXPECT_EQ(width, 860);
    EXPECT_EQ(height, 600);
    gtk_window_resize(window(), 1700, 1000);
    ASSERT_TRUE(pump_until([&] {
        gtk_window_get_size(window(), &width, &height);
        return width == 1700 && height == 1000;
    }));
    gtk_window_resize(window(), 1120, 720);
    ASSERT_TRUE(pump_until([&] {
        gtk_window_get_size(window(), &width, &height);
        return width == 1120 && height == 720;
    }));
}

TEST_F(WebShellWindow, TheWindowIsMadeAsItsSettingsSay) {
    EXPECT_TRUE(gtk_window_get_decorated(window()));
    EXPECT_TRUE(gtk_window_get_deletable(window()));
    EXPECT_TRUE(gtk_window_get_accept_focus(window()));
    EXPECT_TRUE(gtk_window_get_focus_on_map(window()));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window()));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));

    // Each setting reaches the window: one made with the opposite values (never shown).
    ShellContext context = test_context();
    WindowConfig& config = context.config.windows.front();
    config.decorations = false;
    config.closable = false;
    config.focusable = false;
    config.focused = false;
    config.skip_taskbar = true;
    auto other = WebShell::create(
        context, WebShellOptions{.states = &states(), .services = {}, .on_close = {}});
    ASSERT_TRUE(other.has_value()) << other.error();
    GtkWindow* made = (*other)->native().window;
    EXPECT_FALSE(gtk_window_get_decorated(made));
    EXPECT_FALSE(gtk_window_get_deletable(made));
    EXPECT_FALSE(gtk_window_get_accept_focus(made));
    EXPECT_FALSE(gtk_window_get_focus_on_map(made));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(made));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(made)));
}

// The environments of the web processes below this one, each as its "NAME=value" entries.
std::vector<std::vector<std::string>> web_process_environments() {
    std::vector<std::vector<std::string>> found;
    std::vector<pid_t> below{getpid()};
    for (std::size_t at = 0; at < below.size(); ++at) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
            // The name in parentheses may hold spaces: the fields after it are fixed.
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            pid_t parent = 0;
            if (!(rest >> state >> parent) || parent != below[at]) continue;
            below.push_back(std::stoi(name));
            std::ifstream comm(entry.path() / "comm");
            std::string command;
            if (!std::getline(comm, command) || command != "WebKitWebProces") continue;
            std::ifstream environ(entry.path() / "environ");
            std::vector<std::string> variables;
            for (std::string variable; std::getline(environ, variable, '\0');) {
                variables.push_back(variable);
            }
            found.push_back(std::move(variables));
        }
    }
    return found;
}

// The shell chooses the CPU painter before WebKit starts any process (a user's own value is
// kept), so the page's web process runs with it.
TEST_F(WebShellWindow, TheWebProcessPaintsThePageOnTheCpu) {
    const char* chosen = g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ASSERT_NE(chosen, nullptr);
    const auto environments = web_process_environments();
    ASSERT_FALSE(environments.empty()) << "no web process below the test";
    const std::string expected = std::string("WEBKIT_SKIA_ENABLE_CPU_RENDERING=") + chosen;
    for (const auto& variables : environments) {
        EXPECT_NE(std::find(variables.begin(), variables.end(), expected), variables.end());
    }
}

TEST(AppScheme, ServesAssetsAndPagesWithTheirPolicy) {
    const std::string base = test_context().config.content_security_policy;
    const std::string index = tamsel::testing::read_file(
        tamsel::testing::source_path("tests/shell_window/page/index.html"));
    // The page's one inline style goes under style-src, its script file's hash under script-src,
    // and the load's nonce under both.
    const auto style_start = index.find("<style>") + 7;
    const auto style_digest = core::sha256(
        std::string_view(index).substr(style_start, index.find("</style>") - style_start));
    const auto script_digest = core::sha256(tamsel::testing::read_file(
        tamsel::testing::source_path("tests/shell_window/page/assets/page.js")));
    ASSERT_TRUE(style_digest && script_digest);
    const std::string nonce = " 'nonce-bm9uY2Utb2YtdGhpcy1sb2Fk'";
    std::string page_policy = base;
    page_policy.insert(page_policy.find("style-src 'self'") + 16,
                       " 'sha256-" + core::base64_encode(*style_digest) + "'" + nonce);
    page_policy +=
        "; script-src 'self' 'sha256-" + core::base64_encode(*script_digest) + "'" + nonce;

    struct Case {
        std::string_view uri;
        std::string_view path;
        std::string_view key;
        std::string_view mime_type;
        bool page;
    };
    const Case cases[] = {
        {"tamsel://localhost/", "/", "/index.html", "text/html", true},
        {"tamsel://localhost", "", "/index.html", "text/html", true},
        {"tamsel://localhost/index.html", "/index.html", "/index.html", "text/html", true},
        {"tamsel://localhost/settings/deep?tab=1", "/settings/deep", "/index.html", "text/html",
         true},
        {"tamsel://localhost/assets/page.js", "/assets/page.js", "/assets/page.js",
         "text/javascript", false},
        {"tamsel://localhost/assets/page.css", "/assets/page.css", "/assets/page.css", "text/css",
         false},
    };
    for (const auto& c : cases) {
        auto answer =
            answer_app_request(window_test_page(), base, c.uri, c.path, "bm9uY2Utb2YtdGhpcy1sb2Fk");
        ASSERT_TRUE(answer.has_value()) << c.uri << ": " << answer.error();
        EXPECT_EQ(answer->key, c.key) << c.uri;
        EXPECT_EQ(answer->mime_type, c.mime_type) << c.uri;
        if (c.page) {
            EXPECT_EQ(answer->content_security_policy, std::optional<std::string>(page_policy))
                << c.uri;
            EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), index) << c.uri;
        } else {
            EXPECT_EQ(answer->content_security_policy, std::nullopt) << c.uri;
        }
    }
}

TEST(AppScheme, RefusesOtherOriginsAndPagesWithoutTheirPolicy) {
    const std::string base = test_context().config.content_security_policy;
    for (const std::string_view uri :
         {"tamsel://elsewhere/index.html", "tamsel://localhost.example/index.html",
          "tamsel://user@localhost/index.html", "https://localhost/index.html", ""}) {
        auto answer = answer_app_request(window_test_page(), base, uri, "/index.html", "bm9uY2U=");
        EXPECT_EQ(answer, std::unexpected(std::string("not the app origin"))) << uri;
    }
    // A nonce that could break out of the policy, or a base policy that already decides on
    // scripts, and the page is not served at all.
    EXPECT_FALSE(
        answer_app_request(window_test_page(), base, "tamsel://localhost/", "/", "x'; script-src *")
            .has_value());
    EXPECT_FALSE(answer_app_request(window_test_page(), "script-src *", "tamsel://localhost/", "/",
                                    "bm9uY2U=")
                     .has_value());
    // Other files need no policy, so they do not depend on one.
    EXPECT_TRUE(answer_app_request(window_test_page(), "script-src *",
                                   "tamsel://localhost/assets/page.js", "/assets/page.js", "")
                    .has_value());
}

TEST(AppScheme, EveryLoadGetsAFreshNonce) {
    const std::string first = fresh_page_nonce();
    const std::string second = fresh_page_nonce();
    EXPECT_NE(first, second);
    for (const auto& nonce : {first, second}) {
        auto bytes = core::base64_decode(nonce);
        ASSERT_TRUE(bytes.has_value()) << nonce;
        EXPECT_EQ(bytes->size(), 16u);
    }
}

// A script that outlives its caller's limit must not take the suite with it: its answer arrives
// after the caller has given up, and lands harmlessly.
TEST_F(WebShellWindow, AScriptThatOutlivesItsLimitIsLeftBehindSafely) {
    const int late_before = late_answers;
    // It waits for a release that only comes after its caller gave up, so it certainly outlives
    // the limit however fast the machine is.
    EXPECT_EQ(run_js(view(),
                     "await new Promise((resolve) => { window.__release = resolve; });"
                     "return JSON.stringify('late');",
                     std::chrono::milliseconds(50)),
              std::unexpected(std::string("script never ended")));
    // Scripts run in order, so the first has set its release before this one runs.
    EXPECT_EQ(page("window.__release(); return JSON.stringify('released');"),
              JsonValue("released"));
    ASSERT_TRUE(pump_until([&] { return late_answers > late_before; }))
        << "the abandoned script's answer never arrived";
    EXPECT_EQ(page("return JSON.stringify([1, 2].length);"), JsonValue(std::uint64_t{2}));
}

TEST_F(WebShellWindow, ThePagesPolicyAdmitsItsOwnFilesOnly) {
    // The root shows the page too.
    ASSERT_TRUE(load("tamsel://localhost/"));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "tamsel://localhost/");

    // Its own module script, style sheet and inline style load, and nothing was refused on the way.
    EXPECT_EQ(page(R"js(return JSON.stringify({
        violations: window.__violations,
        color: getComputedStyle(document.getElementById('author-blank')).color,
        inlineColor: getComputedStyle(document.getElementById('author-plain')).color });)js"),
              json(R"js({"violations":[],"color":"rgb(1, 2, 3)","inlineColor":"rgb(4, 5, 6)"})js"));

    // Inline script or style the page did not ship, a foreign image and any network request are
    // refused.
    EXPECT_EQ(page(R"js(
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.head.append(script);
        const style = document.createElement('style');
        style.textContent = '#author-self { color: rgb(7, 8, 9); }';
        document.head.append(style);
        const image = new Image();
        image.src = 'https://images.example/skin.png';
        document.body.append(image);
        let fetched = 'loaded';
        try { await fetch('https://api.example/data'); } catch (error) { fetched = 'refused'; }
        return JSON.stringify({ fetched, inlineRan: window.__inlineRan === true,
            styled: getComputedStyle(document.getElementById('author-self')).color
                === 'rgb(7, 8, 9)' });)js"),
              json(R"js({"fetched":"refused","inlineRan":false,"styled":false})js"));
    JsonValue violations;
    ASSERT_TRUE(pump_until([&] {
        violations = page(
            R"js(return JSON.stringify(window.__violations.map((v) => v.directive).sort());)js");
        return violations.is_array() && violations.as_array().size() >= 4;
    })) << "the policy reported fewer refusals than expected";
    EXPECT_EQ(violations,
              json(R"js(["connect-src","img-src","script-src-elem","style-src-elem"])js"));
}

TEST_F(WebShellWindow, RefusesNavigationAwayAndNewWindows) {
    page(R"js(window.__marker = 'kept'; return 'null';)js");
    EXPECT_EQ(page(R"js(
        const opened = window.open('tamsel://localhost/index.html');
        location.href = 'https://example.com/';
        return JSON.stringify(opened === null);)js"),
              JsonValue(true));
    // Another host on the app scheme is another origin.
    webkit_web_view_load_uri(view(), "tamsel://elsewhere/index.html");
    ASSERT_TRUE(pump_until([&] {
        return was_decided("https://example.com/") && was_decided("tamsel://elsewhere/index.html");
    }));

    EXPECT_STREQ(webkit_web_view_get_uri(view()), "tamsel://localhost/index.html");
    EXPECT_EQ(page("return JSON.stringify(window.__marker);"), JsonValue("kept"));
}

TEST_F(WebShellWindow, TheBridgeIsFrozenAndCannotBeReplaced) {
    EXPECT_EQ(page(R"js(
        const shell = window.__TAMSEL_SHELL__;
        const descriptor = Object.getOwnPropertyDescriptor(window, '__TAMSEL_SHELL__');
        window.__TAMSEL_SHELL__ = { invoke: () => 'fake' };
        shell.invoke = () => 'fake';
        delete window.__TAMSEL_SHELL__;
        const first = shell.callback(() => {});
        const second = shell.callback(() => {});
        return JSON.stringify({
            writable: descriptor.writable, configurable: descriptor.configurable,
            frozen: Object.isFrozen(shell), same: window.__TAMSEL_SHELL__ === shell,
            functions: [typeof shell.invoke, typeof shell.callback, typeof shell.run],
            ids: second > first && Number.isInteger(first) });)js"),
              json(R"js({"writable":false,"configurable":false,"frozen":true,"same":true,
                       "functions":["function","function","function"],"ids":true})js"));
}

TEST_F(WebShellWindow, InvokeResolvesWithResultsAndRejectsWithPlainText) {
    const auto snapshot = invoke("get_environment_snapshot");
    const JsonValue* value = snapshot.find("ok");
    ASSERT_NE(value, nullptr) << "get_environment_snapshot was rejected";
    for (const auto key : {"os", "arch", "totalMemoryMb", "managedGameDirectory", "native"}) {
        EXPECT_NE(value->find(key), nullptr) << key;
    }
    const JsonValue* directory = value->find("managedGameDirectory");
    ASSERT_TRUE(directory != nullptr && directory->is_string());
    EXPECT_TRUE(directory->as_string().starts_with(std::getenv("XDG_DATA_HOME")))
        << directory->as_string();

    EXPECT_EQ(invoke("save_settings", R"js({ request: {
                  gameDirectory: 'games/relative', ramMb: 4096, width: 1280, height: 720,
                  fullscreen: false, closeBehavior: 'keep-open', language: 'ru',
                  downloadConcurrency: 4 } })js"),
              rejected("TMS-NATIVE-0004: settings are invalid"));
    EXPECT_EQ(invoke("plugin:event|unlisten", "{ event: 'installation-progress', eventId: 1 }"),
              rejected("Command plugin:event|unlisten not allowed by ACL"));
    EXPECT_EQ(invoke("plugin:process|exit", "{ code: 0 }"),
              rejected("Command plugin:process|exit not allowed by ACL"));
    EXPECT_EQ(invoke("poll_game", "null"),
              rejected("invalid bridge message: args: expected an object"));
    // Arguments JSON cannot carry never leave the page, and still reject with plain text.
    const auto unsendable = invoke("poll_game", "{ count: 1n }");
    ASSERT_NE(unsendable.find("type"), nullptr);
    EXPECT_EQ(*unsendable.find("type"), JsonValue("string"));
    EXPECT_TRUE(
        unsendable.find("rejected")->as_string().starts_with("invalid arguments for poll_game: "))
        << unsendable.find("rejected")->as_string();

    // Calls in flight at once are answered each with its own result.
    EXPECT_EQ(
        page(R"js(
        const shell = window.__TAMSEL_SHELL__;
        const answers = await Promise.allSettled([
            shell.invoke('get_environment_snapshot'), shell.invoke('plugin:process|exit'),
            shell.invoke('load_settings'), shell.invoke('get_environment_snapshot')]);
        return JSON.stringify(answers.map((a) => a.status === 'fulfilled'
            ? typeof a.value : a.reason));)js"),
        json(
            R"js(["object","Command plugin:process|exit not allowed by ACL","object","object"])js"));
}

TEST_F(WebShellWindow, OnlyTheTopFramesBridgeIsAnswered) {
    // A frame without an address is the page's own origin and is not refused by the policy; it
    // gets no bridge of its own, but it does see the channel. Whatever it posts, with no secret
    // or a guessed one, is refused before anything runs; the top page's raw channel likewise.
    EXPECT_EQ(page(R"js(
        const frame = document.createElement('iframe');
        document.body.append(frame);
        const inner = frame.contentWindow;
        const channel = inner.webkit && inner.webkit.messageHandlers &&
            inner.webkit.messageHandlers.tamselBridge;
        const answers = [];
        for (const message of [
            { cmd: 'get_environment_snapshot', args: {} },
            { secret: '0'.repeat(64), cmd: 'get_environment_snapshot', args: {} },
        ]) {
            answers.push(JSON.parse(await channel.postMessage(JSON.stringify(message))));
        }
        answers.push(JSON.parse(await window.webkit.messageHandlers.tamselBridge.postMessage(
            JSON.stringify({ cmd: 'plugin:dialog|open', args: {} }))));
        frame.remove();
        return JSON.stringify({ shell: typeof inner.__TAMSEL_SHELL__, answers });)js"),
              json(R"js({"shell":"undefined","answers":[
                  {"err":"invalid bridge message: not sent by this page's bridge"},
                  {"err":"invalid bridge message: not sent by this page's bridge"},
                  {"err":"invalid bridge message: not sent by this page's bridge"}]})js"));
    {
        std::lock_guard lock(desk->mutex);
        EXPECT_TRUE(desk->dialogs.empty());
    }

    // A frame with an address is refused by the page's policy before it loads anything.
    page(R"js(
        const frame = document.createElement('iframe');
        frame.src = 'tamsel://localhost/index.html';
        document.body.append(frame);
        return 'null';)js");
    JsonValue violations;
    ASSERT_TRUE(pump_until([&] {
        violations =
            page(R"js(return JSON.stringify(window.__violations.map((v) => v.directive));)js");
        return violations.is_array() && !violations.as_array().empty();
    }));
    EXPECT_EQ(violations, json(R"js(["frame-src"])js"));

    // The page's own bridge answers on, in this load and in the next ones, each with its secret.
    for (int load_number = 0; load_number < 3; ++load_number) {
        ASSERT_TRUE(load(nullptr));
        EXPECT_NE(invoke("get_environment_snapshot").find("ok"), nullptr) << load_number;
    }
}

TEST_F(WebShellWindow, AMessageOverTheLimitIsRefusedUnread) {
    // Twice the limit, from the page's own bridge: refused, and nothing of it comes back.
    EXPECT_EQ(invoke("save_settings", "{ request: 'x'.repeat(2 * 1024 * 1024) }"),
              rejected("invalid bridge message: longer than 1048576 bytes"));
    // A skin-sized message is nowhere near it.
    const auto skin =
        invoke("set_skin", "{ request: { pngBase64: 'A'.repeat(44000), model: 'slim' } }");
    ASSERT_NE(skin.find("rejected"), nullptr);
    EXPECT_FALSE(skin.find("rejected")->as_string().starts_with("invalid bridge message"))
        << skin.find("rejected")->as_string();
}

TEST_F(WebShellWindow, EmittedEventsReachListenersUntilThePageLoadsAgain) {
    const auto listen = [&](std::string_view event) {
        return page(R"js(
            const shell = window.__TAMSEL_SHELL__;
            const handler = shell.callback((message) => window.__events.push(message));
            return JSON.stringify(await shell.invoke('plugin:event|listen',
                { event: ')js" +
                    std::string(event) + R"js(', target: 'any', handler }));)js");
    };
    const auto emit_from_a_command_thread = [&](std::string_view event, JsonValue payload) {
        std::expected<void, std::string> result;
        std::thread([&] { result = shell->shell_handle().emit(event, std::move(payload)); }).join();
        EXPECT_TRUE(result.has_value()) << result.error();
    };
    const auto events = [&] { return page("return JSON.stringify(window.__events);"); };

    const JsonValue id = listen("installation-progress");
    ASSERT_EQ(id.type(), JsonValue::Type::Unsigned);
    const JsonValue payload = json(
        "{\"stage\":\"downloading\",\"progress\":45,\"currentPath\":\"a\xE2\x80\xA8"
        "b.jar\"}");
    emit_from_a_command_thread("installation-progress", payload);
    emit_from_a_command_thread("someone-else", JsonValue(std::uint64_t{1}));
    JsonValue seen;
    ASSERT_TRUE(pump_until([&] {
        seen = events();
        return seen.is_array() && !seen.as_array().empty();
    }));
    EXPECT_EQ(
        seen,
        JsonValue(core::JsonArray{JsonValue(core::JsonObject{
            {"event", JsonValue("installation-progress")}, {"id", id}, {"payload", payload}})}));

    // A new page has no listeners until it registers its own.
    ASSERT_TRUE(load(nullptr));
    listen("probe");
    emit_from_a_command_thread("installation-progress", payload);
    emit_from_a_command_thread("probe", JsonValue("last"));
    ASSERT_TRUE(pump_until([&] {
        seen = events();
        return seen.is_array() && !seen.as_array().empty();
    }));
    ASSERT_EQ(seen.as_array().size(), 1u) << "only the new page's own listener hears anything";
    EXPECT_EQ(*seen.as_array()[0].find("event"), JsonValue("probe"));
}

TEST_F(WebShellWindow, LinkOpenerTakesOverBlankAndModifiedClicksOnly) {
    page(R"js(
        const click = (id, init = {}) => document.getElementById(id).dispatchEvent(
            new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
        click('author-self');                         // stays with the page (and goes nowhere)
        click('author-blank', { button: 1 });         // not the primary button
        click('author-blank', { altKey: true });
        click('file-blank');                          // not a scheme the opener takes
        click('foreign-blank');                       // taken over, refused by the opener's scope
        click('author-blank-label');                  // inside the link: taken over
        click('author-plain', { ctrlKey: true });     // Ctrl makes a plain link open outside
        return 'null';)js");
    // The clicks left to the page went to its default action, which may not leave the app;
    // messages are handled in order, so the last opened link means every click was seen.
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::count(decided, std::string("https://t.me/velmora")) == 3 &&
               desk->opened_urls().size() >= 2;
    }));
    EXPECT_EQ(desk->opened_urls(),
              (std::vector<std::string>{"https://t.me/velmora", "https://t.me/quillet"}));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "tamsel://localhost/index.html");
    EXPECT_EQ(page("return JSON.stringify(window.__pageReady === true);"), JsonValue(true));
}

TEST_F(WebShellWindow, PlugInsAnswerThroughTheBridge) {
    {
        std::lock_guard lock(desk->mutex);
        desk->folder_answers.push_back(std::optional<std::string>("/home/игрок/Моя игра"));
        desk->folder_answers.push_back(std::optional<std::string>());
        desk->folder_answers.push_back(std::optional<std::string>("/home/\xFF/game"));
    }
    const std::string dialog_args =
        "{ options: { directory: true, multiple: false, defaultPath: '/home', "
        "title: 'Выберите папку для Minecraft, модов и Java' } }";
    EXPECT_EQ(invoke("plugin:dialog|open", dialog_args),
              resolved(JsonValue("/home/игрок/Моя игра")));
    EXPECT_EQ(invoke("plugin:dialog|open", dialog_args), resolved(JsonValue(nullptr)));
    EXPECT_EQ(invoke("plugin:dialog|open", dialog_args),
              rejected("the chosen folder's path is not valid UTF-8"));
    {
        std::lock_guard lock(desk->mutex);
        ASSERT_EQ(desk->dialogs.size(), 3u);
        EXPECT_EQ(desk->dialogs[0].title,
                  std::optional<std::string>("Выберите папку для Minecraft, модов и Java"));
        EXPECT_EQ(desk->dialogs[0].default_path, std::optional<std::string>("/home"));
    }

    EXPECT_EQ(invoke("plugin:updater|check", "{}"),
              resolved(json(R"js({"rid":1,"version":"9.9.9"})js")));
    EXPECT_EQ(invoke("plugin:updater|download_and_install", "{ rid: 1 }"),
              resolved(JsonValue(nullptr)));
    EXPECT_EQ(invoke("plugin:updater|install", "{}"), rejected("no such update"));
    {
        std::lock_guard lock(desk->mutex);
        EXPECT_EQ(desk->updater_calls,
                  (std::vector<std::string>{"check", "download_and_install", "install"}));
        for (const auto& thread : desk->updater_threads) {
            EXPECT_NE(thread, std::this_thread::get_id())
                << "the updater never runs on the main thread";
        }
    }

    EXPECT_EQ(invoke("plugin:process|restart", "{}"),
              rejected("the launcher could not be restarted: test"));
    EXPECT_EQ(invoke("plugin:opener|open_url", "{ url: 'https://t.me/velmora', with: null }"),
              resolved(JsonValue(nullptr)));
    EXPECT_EQ(invoke("plugin:opener|open_url", "{ url: 'https://t.me/velmora?x=1' }"),
              rejected(url_not_allowed_text()));
}

// GTK and WebKit call the shell's handlers from C, which an exception cannot cross: one that throws
// fails its own call, which the page sees refused, says so on the standard error, and the window
// goes on answering.
TEST_F(WebShellWindow, AHandlerWhoseWorkThrowsFailsThatCallAlone) {
    const std::string link = "{ url: 'https://t.me/velmora' }";
    {
        std::lock_guard lock(desk->mutex);
        desk->opener_throws = true;
    }
    ::testing::internal::CaptureStderr();
    const JsonValue refused = invoke("plugin:opener|open_url", link);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, rejected("invalid answer from the shell"));
    EXPECT_NE(said.find("error while running Tamsel launcher: the window's handler of a page's "
                        "message failed: the opener broke\n"),
              std::string::npos)
        << said;
    {
        std::lock_guard lock(desk->mutex);
        desk->opener_throws = false;
    }
    EXPECT_EQ(invoke("plugin:opener|open_url", link), resolved(JsonValue(nullptr)));
    EXPECT_EQ(desk->opened_urls(), (std::vector<std::string>{"https://t.me/velmora"}));
}

// Closing the window must end the process at once with 0. A child process of this suite opens
// its own window, says so on its standard output and closes it; it runs while the other tests
// run, with data folders of its own.
constexpr const char* close_child_variable = "TAMSEL_WINDOW_CLOSE_CHILD";

int close_child_main() {
    auto created = WebShell::create(
        test_context(), WebShellOptions{.states = &states(), .services = {}, .on_close = {}});
    if (!created) return 77;
    WebShell& shell = **created;
    shell.open();
    const bool ready = pump_until([&] {
        if (webkit_web_view_is_loading(shell.native().view)) return false;
        auto value =
            run_js(shell.native().view, "return JSON.stringify(window.__pageReady === true);");
        return value && *value == JsonValue(true);
    });
    if (!ready) return 2;
    std::fputs("open\n", stdout);
    std::fflush(stdout);
    gtk_window_close(shell.native().window);
    pump_until([] { return false; });
    return 3;  // still running: the close did not end the process
}

// A run of this suite's own executable in one of its child modes, with its standard output kept.
class SuiteChild {
public:
    struct Outcome {
        std::string said;
        int status = 0;
    };

    // `variables` ("NAME=value") are added to this process's environment, replacing the same names.
    void start(const std::vector<std::string>& variables) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            const bool replaced = std::ranges::any_of(variables, [&](const std::string& added) {
                return variable.substr(0, variable.find('=')) == added.substr(0, added.find('='));
            });
            if (!replaced) environment.emplace_back(variable);
        }
        environment.insert(environment.end(), variables.begin(), variables.end());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        char* argv[] = {program.data(), nullptr};

        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(output[0]);
            return;
        }
        output_ = output[0];
    }

    // Waits for the child's end; nothing when it was never started.
    std::optional<Outcome> finish() {
        if (pid_ < 0) return std::nullopt;
        Outcome outcome;
        char buffer[256];
        for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
            outcome.said.append(buffer, static_cast<std::size_t>(n));
        }
        close(output_);
        waitpid(pid_, &outcome.status, 0);
        pid_ = -1;
        return outcome;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

SuiteChild& close_child() {
    static SuiteChild child;
    return child;
}

void start_close_child(const std::filesystem::path& scratch) {
    close_child().start({std::string(close_child_variable) + "=1",
                         // Two web contexts must not share their data folders.
                         "XDG_DATA_HOME=" + (scratch / "child-data").string(),
                         "XDG_CACHE_HOME=" + (scratch / "child-cache").string()});
}

TEST(WebShellClose, ClosingTheWindowEndsTheProcessWithZero) {
    auto outcome = close_child().finish();
    if (!outcome) GTEST_SKIP() << "no display for a window";
    EXPECT_EQ(outcome->said, "open\n") << "the child never opened its window";
    ASSERT_TRUE(WIFEXITED(outcome->status)) << "status " << outcome->status;
    EXPECT_EQ(WEXITSTATUS(outcome->status), 0);
}

// The restart replaces the process with the recorded program and the original argv[0], and
// hands it neither this process's descriptors nor its blocked signals.
constexpr const char* restart_child_variable = "TAMSEL_RESTART_CHILD";

int restart_child_main() {
    // Deliberately without O_CLOEXEC, and far above what the new shell opens itself.
    const int inheritable = dup2(open("/dev/null", O_RDONLY), 57);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const std::string script =
        "printf 'argv0=%s fd=%s mask=%s\\n' \"$(tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1)\" "
        "\"$([ -e /proc/$$/fd/" +
        std::to_string(inheritable) +
        " ] && echo open || echo closed)\" "
        "\"$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\"";
    const std::string failure = restart_process("/bin/sh", {"tamsel-launcher", "-c", script})();
    std::fputs(failure.c_str(), stdout);
    return 1;
}

TEST(ProcessRestart, ReplacesTheProcessWithTheRecordedProgram) {
    SuiteChild child;
    child.start({std::string(restart_child_variable) + "=1"});
    auto outcome = child.finish();
    ASSERT_TRUE(outcome.has_value()) << "the child could not be started";
    EXPECT_EQ(outcome->said, "argv0=tamsel-launcher fd=closed mask=0000000000000000\n");
    ASSERT_TRUE(WIFEXITED(outcome->status));
    EXPECT_EQ(WEXITSTATUS(outcome->status), 0);
}

TEST(ProcessRestart, AFailedRestartAnswersWhyAndKeepsTheProcessAsItWas) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    EXPECT_EQ(restart_process("/nonexistent/tamsel-launcher", {"tamsel-launcher"})(),
              "the launcher could not be restarted: No such file or directory");

    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGUSR2)) << "the signal mask is as before";
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

}  // namespace
}  // namespace tamsel::shell

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    // The child ends with _exit, in the folders its parent chose for it.
    if (std::getenv(tamsel::shell::close_child_variable) != nullptr) {
        return tamsel::shell::close_child_main();
    }
    if (std::getenv(tamsel::shell::restart_child_variable) != nullptr) {
        return tamsel::shell::restart_child_main();
    }
    // The launcher's data and WebKit's caches stay in a scratch folder of the suite.
    static tamsel::testing::TempDir scratch;
    for (const auto* folder : {"data", "cache", "child-data", "child-cache"}) {
        std::filesystem::create_directories(scratch / folder);
    }
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (gtk_init_check(nullptr, nullptr)) tamsel::shell::start_close_child(scratch.path());
    const int result = RUN_ALL_TESTS();
    (void)tamsel::shell::close_child().finish();  // never left behind, whatever the filter ran
    return result;
}
