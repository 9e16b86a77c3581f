#pragma once

#include <filesystem>
#include <string>

namespace quenra::test {

// The private folder that the test process uses as HOME, XDG_* and TMPDIR (set before any test).
const std::filesystem::path& isolatedRoot();

// A fresh, empty folder below the isolated root; unique per call.
std::filesystem::path makeTempFolder(const char* hint = "t");

// Folder of the test programs built from tests/programs/.
std::filesystem::path testProgramsDir();

// A copy of the test program `name` that every user can run: the build folder may sit below a
// folder that an unprivileged user cannot enter (a clone in root's home), the isolated root never.
std::filesystem::path testProgramForAnyUser(const std::string& name);

// Folder where tests save artefacts worth keeping (screenshots): the build folder.
std::filesystem::path artefactsDir();

// The SDL video driver that opens windows on this system's display ("x11" under an X display,
// "windows" on Windows); null when there is no display.
const char* windowedVideoDriver();

}  // namespace quenra::test

namespace quenra::test {

// The built patcher executable.
inline std::filesystem::path patcherExecutable() { return QUENRA_PATCHER_EXECUTABLE; }

}  // namespace quenra::test
