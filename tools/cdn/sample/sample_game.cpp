// The demo's stand-in for a game client: shows that the patcher started it, from which folder and
// with which arguments, on standard output and in "sample-game-launches.txt" in its working folder.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    std::ostringstream line;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::error_code error;
    line << stamp << " Quenra sample game started in " << std::filesystem::current_path(error).string() << " with "
         << (argc - 1) << " argument(s):";
    for (int index = 1; index < argc; ++index) {
        line << " [" << argv[index] << "]";
    }
    std::cout << line.str() << std::endl;
    std::ofstream("sample-game-launches.txt", std::ios::app) << line.str() << '\n';
    return 0;
}
