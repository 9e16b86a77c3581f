#pragma once

#include <cstdint>
#include <string_view>

// Lets tests stop the tool at a chosen point of a write: QUENRA_CDN_STOP_AT_STEP names either a
// step count N (the N-th step of this process, from 1) or a step's name ("flushed"); that step
// stops the process (SIGSTOP), and the test then kills it there or lets it go on. Without the
// variable a step does nothing.
namespace quenra::cdn {

void testHookStep(std::string_view what);

// Seconds that QUENRA_CDN_TEST_CLOCK_OFFSET_SECONDS adds to the time S3 requests are signed with,
// so that tests can show a store's answer to a machine whose clock is wrong; 0 without it.
long testClockOffsetSeconds();

// The free space to report for the CDN folder's disk: `available`, or less when
// QUENRA_CDN_TEST_FREE_BYTES says so (lets a test show the space check where no small file system
// can be made).
std::uint64_t testHookFreeSpace(std::uint64_t available);

}  // namespace quenra::cdn
