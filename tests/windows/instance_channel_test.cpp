#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

// Each test its own channel name, so a helper still ending from an earlier test cannot answer.
std::filesystem::path channelNamed(const wchar_t* name) {
    return instanceChannelFile(wintest::isolatedRoot() / (std::wstring(L"QuenraPatcher.ChannelTest.") + name + L".lock"));
}

// A helper process answering on `channel` like a running patcher, with its window shown or hidden;
// its exit code is the number of raise requests it picked up.
class ChannelProcess : public wintest::SignalledHelper {
public:
    ChannelProcess(const std::filesystem::path& channel, const wchar_t* state)
        : SignalledHelper(wintest::testProgramsDir() / L"serve_instance_channel.exe", {channel.wstring(), state}) {}
};

// A top-level window titled like the patcher's (the test helper that shows windows).
class TitledWindow : public wintest::SignalledHelper {
public:
    TitledWindow(const wchar_t* title, const wchar_t* state)
        : SignalledHelper(wintest::testProgramsDir() / L"show_titled_window.exe", {title, state}) {}
};

TEST(WindowsInstanceChannel, NobodyListeningMeansNothingToBringForward) {
    const auto channel = channelNamed(L"Nobody");
    EXPECT_FALSE(existingWindowIsVisible(channel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(channel));
}

TEST(WindowsInstanceChannel, VisibleWindowIsReportedAndOneRaiseIsRequested) {
    const auto channel = channelNamed(L"Visible");
    InstanceChannelServer server;
    ASSERT_TRUE(server.start(channel));
    server.setWindowVisible(true);
    EXPECT_TRUE(existingWindowIsVisible(channel));
    EXPECT_FALSE(server.takeRaiseRequest()) << "asking whether it is visible is not a raise";
    EXPECT_TRUE(requestRaiseOfExistingWindow(channel));
    EXPECT_TRUE(server.takeRaiseRequest());
    EXPECT_FALSE(server.takeRaiseRequest()) << "one request, one raise";
}

// A patcher that has hidden its window is shutting down: the caller waits for its lock instead.
TEST(WindowsInstanceChannel, HiddenWindowIsNeitherReportedNorRaised) {
    const auto channel = channelNamed(L"Hidden");
    InstanceChannelServer server;
    ASSERT_TRUE(server.start(channel));
    server.setWindowVisible(false);
    EXPECT_FALSE(existingWindowIsVisible(channel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(channel));
    EXPECT_FALSE(server.takeRaiseRequest());
}

TEST(WindowsInstanceChannel, StoppedServerNoLongerAnswersAndCanStartAgain) {
    const auto channel = channelNamed(L"Restart");
    InstanceChannelServer server;
    ASSERT_TRUE(server.start(channel));
    server.setWindowVisible(true);
    server.stop();
    EXPECT_FALSE(existingWindowIsVisible(channel));
    ASSERT_TRUE(server.start(channel));
    EXPECT_TRUE(existingWindowIsVisible(channel));
}

TEST(WindowsInstanceChannel, AnotherChannelNameIsNotAnswered) {
    InstanceChannelServer server;
    ASSERT_TRUE(server.start(channelNamed(L"Mine")));
    server.setWindowVisible(true);
    EXPECT_FALSE(existingWindowIsVisible(channelNamed(L"Other")));
}

TEST(WindowsInstanceChannel, ChannelWithoutANameDoesNotStart) {
    InstanceChannelServer server;
    EXPECT_FALSE(server.start(std::filesystem::path()));
    EXPECT_FALSE(existingWindowIsVisible(std::filesystem::path()));
}

// The real case: the first instance is another process, and the second start reaches it whatever
// the title of its window (the patcher's carries its version).
TEST(WindowsInstanceChannel, SecondProcessRaisesTheFirst) {
    const auto channel = channelNamed(L"Process");
    ChannelProcess first(channel, L"shown");
    ASSERT_TRUE(first.waitUntilReady());
    EXPECT_TRUE(existingWindowIsVisible(channel));
    EXPECT_TRUE(requestRaiseOfExistingWindow(channel));
    EXPECT_EQ(first.stopAndWait(), 1);
}

TEST(WindowsInstanceChannel, SecondProcessLeavesAHiddenFirstAlone) {
    const auto channel = channelNamed(L"HiddenProcess");
    ChannelProcess first(channel, L"hidden");
    ASSERT_TRUE(first.waitUntilReady());
    EXPECT_FALSE(existingWindowIsVisible(channel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(channel));
    EXPECT_EQ(first.stopAndWait(), 0);
}

// A window merely titled like the patcher is not a patcher that answers.
TEST(WindowsInstanceChannel, WindowTitledLikeThePatcherIsNotAnInstance) {
    TitledWindow lookalike(L"Quenra Patcher", L"shown");
    if (!lookalike.waitUntilReady()) GTEST_SKIP() << "no window system to show windows on";
    EXPECT_FALSE(existingWindowIsVisible(channelNamed(L"Lookalike")));
    EXPECT_FALSE(requestRaiseOfExistingWindow(channelNamed(L"Lookalike")));
}

}  // namespace
}  // namespace quenra::platform
