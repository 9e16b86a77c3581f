#pragma once

// A tmpfs of a given size mounted on a fresh folder for one test, so that a full disk can be
// provoked without filling the real one; unmounted when the object goes. Mounting needs root and
// a system that allows it (a container may not): a test skips with the reason otherwise.
//
//   test::SmallFileSystem disk(4 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.reason();
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

#include "support/test_environment.h"

namespace quenra::test {

class SmallFileSystem {
public:
    // `bytes` is rounded up to whole pages by the system.
    explicit SmallFileSystem(std::uint64_t bytes) : folder_(makeTempFolder("small-fs")) {
        if (::geteuid() != 0) {
            reason_ = "mounting a small file system for the test needs root";
            return;
        }
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) != 0) {
            reason_ = std::string("this system does not let the test mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Gives the mounted file system a new size; false when the system refuses.
    bool resize(std::uint64_t bytes) {
        return mounted_ &&
               ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options(bytes).c_str()) == 0;
    }

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    static std::string options(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace quenra::test
