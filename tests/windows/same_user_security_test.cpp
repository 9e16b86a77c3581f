#include "platform/windows/same_user_security.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/instance_lock.h"
#include "platform/windows/unique_handle.h"
#include "support/windows_test_environment.h"

namespace quenra::platform::windows {
namespace {

using namespace std::chrono_literals;

TEST(WindowsSameUserSecurity, ProcessUserIsAnAccountSid) {
    const std::wstring sid = processUserSid();
    EXPECT_EQ(sid.rfind(L"S-1-", 0), 0u) << sid;
}

TEST(WindowsSameUserSecurity, DescriptorNeedsAnAccount) { EXPECT_TRUE(sameUserDescriptor(L"").empty()); }

// What an unelevated and an elevated patcher of the same player both rely on, read back from the
// real mutex of an instance lock: only this account is granted anything (an unelevated process opens
// it through that entry, another account through none), and the medium label lets a medium-integrity
// process use it even when a high-integrity one made it.
TEST(WindowsSameUserSecurity, InstanceLockMutexAdmitsOnlyThisAccountAtMediumIntegrity) {
    const auto lockFile = wintest::isolatedRoot() /
                          (L"QuenraPatcher.SecurityTest." + std::to_wstring(::GetCurrentProcessId()) + L".lock");
    platform::InstanceLock lock(lockFile);
    ASSERT_EQ(lock.acquire(0ms), platform::InstanceLock::Result::Acquired);
    const std::wstring name = L"Local\\" + lockFile.stem().native();
    UniqueHandle mutex(::OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
    ASSERT_TRUE(mutex.valid());

    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, &sacl, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);

    ASSERT_NE(dacl, nullptr) << "a null DACL would admit everyone";
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(MUTEX_ALL_ACCESS));
    wchar_t* granted = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &granted));
    EXPECT_EQ(std::wstring(granted), processUserSid());
    ::LocalFree(granted);

    ASSERT_NE(sacl, nullptr) << "no integrity label";
    ASSERT_EQ(sacl->AceCount, 1);
    ASSERT_TRUE(::GetAce(sacl, 0, &entry));
    auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry);
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
    auto* level = reinterpret_cast<SID*>(&label->SidStart);
    EXPECT_EQ(*::GetSidSubAuthority(level, 0), static_cast<DWORD>(SECURITY_MANDATORY_MEDIUM_RID));
    ::LocalFree(descriptor);
}

}  // namespace
}  // namespace quenra::platform::windows
