#include "commands/managed_states.hpp"

namespace tamsel::commands {

ManagedStates& process_managed_states() {
    // Leaked on purpose: no destructor may run under a command that is still in flight at exit.
    static ManagedStates* const states = new ManagedStates();
    return *states;
}

}  // namespace tamsel::commands
