/*
 * Binds start-up to the embedded page and the web shell; run_with keeps the order of the steps and
 * handles their failures.
 */
#include <utility>

#include "app/startup.hpp"
#include "shell/assets.hpp"

namespace tamsel::app {

void run([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if TAMSEL_AUTOMATION
    const bool automation = shell::automation_requested(argc, argv);
#endif
    run_with(StartupSteps{
        .context_stack_size = context_stack_size,
        .build_context = [] { return shell::generated_context(shell::embedded_assets()); },
        .run_shell =
            [=](const shell::ShellContext& context, shell::ShellStartup startup) {
#if TAMSEL_AUTOMATION
                // Captured by copy, because run_with fills in the startup record itself without
                // this flag.
                startup.automation = automation;
#endif
                return shell::run_web_shell(context, std::move(startup));
            },
    });
}

}  // namespace tamsel::app
