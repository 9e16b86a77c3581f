#pragma once

#include <string>
#include <string_view>

// Helpers of the managed folder cleanup (FileValidator::removeUnmanagedFiles).
namespace quenra::patch {

// A managed folder text without its leading and trailing '/' and '\' characters ("/data/" -> "data").
std::string trimManagedFolderText(std::string_view text);

}  // namespace quenra::patch
