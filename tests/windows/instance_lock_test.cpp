#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

using Result = InstanceLock::Result;
using namespace std::chrono_literals;

// Each test uses a mutex name of its own, so runs in parallel never meet the real patcher's.
std::filesystem::path uniqueLockFile(const char* name) {
    return wintest::isolatedRoot() /
           (std::string("QuenraPatcher.Test.") + name + "." + std::to_string(::GetCurrentProcessId()) + ".lock");
}

std::filesystem::path lockHelper() { return wintest::testProgramsDir() / L"hold_instance_lock.exe"; }

// A helper holding the lock in another process, stopped on request; `ending` says whether it then
// releases the lock or abandons it by exiting.
class LockHolder : public wintest::SignalledHelper {
public:
    LockHolder(const std::filesystem::path& lockFile, const wchar_t* ending)
        : SignalledHelper(lockHelper(), {L"hold", lockFile.native()}, {ending}) {}

    bool waitUntilHolding() { return waitUntilReady(); }
};

TEST(WindowsInstanceLock, DefaultLockIsTheSessionWideNamedMutex) {
    const auto lockFile = InstanceLock::defaultLockFile(wintest::isolatedRoot());
    EXPECT_EQ(lockFile.filename(), L"QuenraPatcher.SingleInstance.v1.lock");
    if (HANDLE running = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QuenraPatcher.SingleInstance.v1")) {
        ::CloseHandle(running);
        GTEST_SKIP() << "a patcher is running in this session";
    }
    InstanceLock lock(lockFile);
    ASSERT_EQ(lock.acquire(0ms), Result::Acquired);
    HANDLE seen = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QuenraPatcher.SingleInstance.v1");
    EXPECT_NE(seen, nullptr);
    if (seen) ::CloseHandle(seen);
    lock.release();
    EXPECT_FALSE(lock.owned());
}

TEST(WindowsInstanceLock, SecondProcessSeesTheMutexAsExistingAndFreeAfterTheFirstEnds) {
    const auto lockFile = uniqueLockFile("second");
    {
        InstanceLock first(lockFile);
        ASSERT_EQ(first.acquire(0ms), Result::Acquired);
        EXPECT_TRUE(first.owned());
        EXPECT_EQ(wintest::runProgram(lockHelper(), {L"try", lockFile.native()}), 1);
    }
    EXPECT_EQ(wintest::runProgram(lockHelper(), {L"try", lockFile.native()}), 0);
}

TEST(WindowsInstanceLock, WaitingInstanceTakesOverOnceTheHolderReleases) {
    const auto lockFile = uniqueLockFile("release");
    LockHolder holder(lockFile, L"release");
    ASSERT_TRUE(holder.waitUntilHolding());

    InstanceLock second(lockFile);
    EXPECT_EQ(second.acquire(0ms), Result::Busy);
    EXPECT_EQ(second.acquire(10ms), Result::Busy);
    EXPECT_FALSE(second.owned());
    EXPECT_EQ(holder.stopAndWait(), 0);
    EXPECT_EQ(second.acquire(10s), Result::Acquired);
    EXPECT_TRUE(second.owned());
}

TEST(WindowsInstanceLock, AbandonedMutexCountsAsAcquired) {
    const auto lockFile = uniqueLockFile("abandon");
    LockHolder holder(lockFile, L"abandon");
    ASSERT_TRUE(holder.waitUntilHolding());

    InstanceLock second(lockFile);
    EXPECT_EQ(second.acquire(0ms), Result::Busy);
    EXPECT_EQ(holder.stopAndWait(), 0);
    EXPECT_EQ(second.acquire(10s), Result::Acquired);
}

// The mutex exists while any process keeps a handle, even one that no longer owns it: the creating
// call then answers busy, and the next wait takes it at once.
TEST(WindowsInstanceLock, ExistingButUnownedMutexIsBusyFirstThenAcquired) {
    const auto lockFile = uniqueLockFile("unowned");
    HANDLE bystander = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + lockFile.stem().native()).c_str());
    ASSERT_NE(bystander, nullptr);
    InstanceLock lock(lockFile);
    EXPECT_EQ(lock.acquire(0ms), Result::Busy);
    EXPECT_EQ(lock.acquire(0ms), Result::Acquired);
    lock.release();
    ::CloseHandle(bystander);
}

TEST(WindowsInstanceLock, NameTakenByAnotherKindOfObjectFails) {
    const auto lockFile = uniqueLockFile("event");
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, (L"Local\\" + lockFile.stem().native()).c_str());
    ASSERT_NE(event, nullptr);
    InstanceLock lock(lockFile);
    EXPECT_EQ(lock.acquire(0ms), Result::Failed);
    EXPECT_FALSE(lock.owned());
    ::CloseHandle(event);
}

}  // namespace
}  // namespace quenra::platform
