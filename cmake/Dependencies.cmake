# Every dependency comes from Debian 12 packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(SDL2 REQUIRED)
find_package(SDL2_ttf REQUIRED)
find_package(litehtml REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
find_library(XXHASH_LIBRARY xxhash REQUIRED)
find_path(CONCURRENTQUEUE_INCLUDE_DIR concurrentqueue/concurrentqueue.h REQUIRED)

add_library(quenra_dependencies INTERFACE)
target_include_directories(quenra_dependencies SYSTEM INTERFACE
  ${XXHASH_INCLUDE_DIR} ${CONCURRENTQUEUE_INCLUDE_DIR})
target_link_libraries(quenra_dependencies INTERFACE
  CURL::libcurl nlohmann_json::nlohmann_json fmt::fmt
  SDL2::SDL2 SDL2_ttf::SDL2_ttf litehtml
  OpenSSL::SSL OpenSSL::Crypto OpenGL::GL
  PkgConfig::LIBPROXY PkgConfig::STB PkgConfig::SODIUM
  ${XXHASH_LIBRARY} Threads::Threads)
