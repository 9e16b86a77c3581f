#pragma once

#include <string>

// An X server of the test's own (Xvfb) with a screen of a chosen size, made the display of this
// process and of the programs it starts until it goes; the display before it comes back then.
// For tests that need a screen of a given size or X resources the shared display must not get.
namespace quenra::test {

class OwnXDisplay {
public:
    OwnXDisplay(int width, int height);
    ~OwnXDisplay();
    OwnXDisplay(const OwnXDisplay&) = delete;
    OwnXDisplay& operator=(const OwnXDisplay&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    // Sets the screen's X resources (the RESOURCE_MANAGER property xrdb sets), e.g.
    // "Xft.dpi:\t144\n". Answers whether xprop could set them.
    bool setResources(const std::string& resources);

private:
    int pid_ = -1;
    std::string name_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
    std::string error_;
};

}  // namespace quenra::test
