#pragma once

namespace quenra::app {

// One whole patcher run on the UI thread. Answers 0 for every normal end and 1 for every fatal
// error; expected failures never throw.
int runPatcher(bool updated);

}  // namespace quenra::app
