#pragma once

#include <optional>

// What the standard streams are attached to, for programs that draw progress on a terminal and
// write plain lines otherwise. Nothing here throws.
namespace quenra::platform {

// Whether standard error is an interactive terminal.
bool standardErrorIsTerminal();

// Columns of the terminal on standard error; empty when it is none or the size is unknown.
std::optional<int> standardErrorColumns();

}  // namespace quenra::platform
