// The launcher's window: window "main" with its web view showing the embedded page from the app
// origin (tamsel://localhost/), the bridge between the page and native code, the page's events
// and the four plug-ins (link opener, folder dialog, process restart, self-updater).
//
// Everything here runs on the main thread, the one that runs the toolkit's event loop, except
// where a member says otherwise. Command bodies never run there: launcher commands go to the
// dispatcher, which starts each on a thread of its own, and updater calls run on their own
// threads too; their answers are posted back to the main thread, which alone touches the page.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/managed_states.hpp"
#include "commands/shell_handle.hpp"
#include "core/json_value.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_context.hpp"

namespace tamsel::shell {

struct ShellStartup {
    commands::ManagedStates& states;
    std::filesystem::path executable;  // recorded at start: restart and the updater use it
    std::vector<std::string> argv;     // the original arguments, for the restart
#if TAMSEL_AUTOMATION
    bool automation = false;  // the window is driven by WebKitGTK's WebDriver
#endif
};

#if TAMSEL_AUTOMATION
// Devnet builds only: the argument WebKitGTK's WebDriver starts the launcher with (the
// capabilities' browser arguments), which makes its web view one the driver can drive.
// Production builds read no argument at all.
inline constexpr std::string_view automation_argument = "--automation";

// Whether the process was started for the driver: some argument after the program's name is
// exactly automation_argument.
inline bool automation_requested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == automation_argument) return true;
    }
    return false;
}
#endif

// Initialises the toolkit, creates window "main" with its web view, serves the page and runs the
// event loop. Returns only when the shell cannot be built or run (the text says why, e.g. no
// display); closing the window ends the process with _exit(0).
std::expected<void, std::string> run_web_shell(const ShellContext& context, ShellStartup startup);

// A folder dialog's outcome: the chosen path (as the system gives it, not yet checked), nullopt
// when it was cancelled, or why no folder could be chosen.
using FolderChoice = std::expected<std::optional<std::string>, std::string>;

// What the plug-ins need of the system. A member left empty takes the system's own (opening
// with the default handler, the toolkit's folder chooser) or, for restart and updater, refuses
// every call. Tests put fakes here.
struct DesktopServices {
    // Opens `url` with the system's default handler; the text says why it could not.
    std::function<std::expected<void, std::string>(const std::string& url)> open_uri;
    // Shows a folder chooser for the window and calls `done` once, on the main thread.
    std::function<void(const FolderDialogOptions& options, std::function<void(FolderChoice)> done)>
        pick_folder;
    // Replaces the process; returns only when that failed, with the text saying why.
    std::function<std::string()> restart;
    // Answers one updater command (the part after "plugin:updater|"). Runs on a thread of its
    // own, several at once.
    std::function<commands::CommandAnswer(const std::string& command, const core::JsonValue& args)>
        updater;
};

// The process restart: a fresh start of `executable` with `argv` (argv[0] as the process was
// started; `executable` alone when argv is empty) in place of this process, which hands on
// neither what it holds open nor its blocked signals. Returns only when that failed, with the
// text saying why; the process is then as it was.
std::function<std::string()> restart_process(std::filesystem::path executable,
                                             std::vector<std::string> argv);

struct WebShellOptions {
    // The managed states every launcher command runs with; must outlive every command.
    commands::ManagedStates* states = nullptr;
    DesktopServices services;
    // Called when the user closes the window. Empty: the process ends at once with _exit(0), so
    // no destructor races the command threads that may still run.
    std::function<void()> on_close;
#if TAMSEL_AUTOMATION
    // The web view is made for WebKitGTK's WebDriver: controlled by automation, with automation
    // allowed on its context, given to the driver's session as its browsing context.
    bool automation = false;
#endif
};

class WebShell {
public:
    // Initialises the toolkit on first use and builds the window and its web view (not shown
    // yet). Fails when no display can be opened or the context has no window "main".
    // `context` must outlive the shell.
    static std::expected<std::unique_ptr<WebShell>, std::string> create(const ShellContext& context,
                                                                        WebShellOptions options);

    ~WebShell();
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // Shows and focuses the window and loads `path` below the app origin (the window's configured
    // page, "index.html", when empty); in development mode, `path` below the development server's
    // root instead.
    void open(std::string_view path = {});

    // The page's side of the command layer: commands emit events through it. It may be used from
    // any thread and outlives the shell while a command still holds it (emitting then fails).
    commands::ShellHandle& shell_handle();

    // The toolkit's own handles, for the platform's tests (defined in the platform's header).
    struct Native;
    const Native& native() const;

    struct Impl;

private:
    explicit WebShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::shell
