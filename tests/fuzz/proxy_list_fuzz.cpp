// Proxy lists in the Windows settings format, as the system hands them over.
#include <string>

#include "fuzz_support.h"
#include "remote/proxy_list.h"

using namespace quenra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list = fuzz::asText(data, size);
    // An empty optional means the list gave no usable proxy, and nothing more is checked.
    const auto proxy = remote::parseProxyList(list);
    if (!proxy) return 0;
    fuzz::require(!proxy->empty(), "a proxy is never empty");
    fuzz::require(proxy->find("://") != std::string::npos, "a proxy always names its scheme");
    fuzz::require(proxy->find(';') == std::string::npos, "a proxy is one entry of the list");
    fuzz::require(proxy->size() <= list.size() + 7, "a proxy comes from the list, plus at most \"http://\"");
    return 0;
}
