#pragma once

#include <string_view>

// Lets tests stop the tool at a chosen point of a write: QUENRA_CDN_STOP_AT_STEP names either a
// step count N (the N-th step of this process, from 1) or a step's name ("flushed"); that step
// stops the process (SIGSTOP), and the test then kills it there or lets it go on. Without the
// variable a step does nothing.
namespace quenra::cdn {

void testHookStep(std::string_view what);

}  // namespace quenra::cdn
