#include "platform/alternate_signal_stack.h"

// Windows has no alternate signal stacks: its unhandled-exception filter runs on what is left of the
// failing thread's own stack.
namespace quenra::platform {

AlternateSignalStack::AlternateSignalStack() = default;
AlternateSignalStack::~AlternateSignalStack() = default;

}  // namespace quenra::platform
