#pragma once

#include <span>
#include <string_view>

namespace quenra::app {

// True when any argument after the program name equals "--updated" exactly.
bool hasUpdatedSwitch(std::span<const char* const> arguments);

// The whole process: opens the log, installs the fatal handlers, runs the patcher and answers the
// exit code (0 for every normal end, 1 for every fatal error). Never throws.
int runEntryPoint(int argc, const char* const* argv);

}  // namespace quenra::app
