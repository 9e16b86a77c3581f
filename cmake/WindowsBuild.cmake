# Windows build (MinGW-w64 cross-compile, see cmake/toolchains/mingw-w64-x86_64.cmake): the platform
# layer, the portable helpers it needs and its tests, which run under Wine; with
# QUENRA_WINDOWS_DEPS_PREFIX (the prefix of scripts/build-windows-deps.sh) also QuenraPatcher.exe and
# the portable test suites (cmake/WindowsProgram.cmake). The Linux build never reads this file.
enable_language(RC)

option(QUENRA_BUILD_TESTS "Build the test suites" ON)
# Optimised with debug information by default, like the Linux build: the debug information of the
# shipped program is split off after linking (cmake/WindowsProgram.cmake).
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(QUENRA_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of scripts/build-windows-deps.sh (empty: platform layer only)")
set(QUENRA_CDN_BASE_URL "https://cdn.quenra.example" CACHE STRING "CDN base URL (https, at most 27 characters)")
set(QUENRA_WEBSITE_URL "https://quenra.example" CACHE STRING "Project website root URL")
set(QUENRA_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Hex Ed25519 public key whose signature trailer a patcher build without Authenticode needs")
set(QUENRA_RELEASE_PUBLIC_KEYS "" CACHE STRING
  "One or two hex Ed25519 public keys (comma-separated) that sign releases; empty accepts unsigned releases")
include(cmake/ReleaseKeys.cmake)
# Both keys are checked with libsodium, which only the program build has (QUENRA_WINDOWS_DEPS_PREFIX).
if((QUENRA_RELEASE_PUBLIC_KEYS OR QUENRA_UPDATE_PUBLIC_KEY) AND NOT QUENRA_WINDOWS_DEPS_PREFIX)
  message(FATAL_ERROR "QUENRA_RELEASE_PUBLIC_KEYS and QUENRA_UPDATE_PUBLIC_KEY need the program build "
                      "(QUENRA_WINDOWS_DEPS_PREFIX, which brings libsodium)")
endif()
include(cmake/BuildConfig.cmake)

# fmt, nlohmann/json, xxHash, stb and concurrentqueue are used header-only. Only their own headers are made visible (through
# links in the build folder), never the whole host include folder, whose system headers would clash
# with MinGW's.
set(QUENRA_HOST_HEADERS_DIR ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QUENRA_HOST_HEADERS_DIR})
foreach(_header IN ITEMS fmt nlohmann xxhash.h xxh3.h stb concurrentqueue)
  if(EXISTS /usr/include/${_header} AND NOT EXISTS ${QUENRA_HOST_HEADERS_DIR}/${_header})
    file(CREATE_LINK /usr/include/${_header} ${QUENRA_HOST_HEADERS_DIR}/${_header} SYMBOLIC)
  endif()
endforeach()

function(quenra_project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# The platform layer for Windows plus the portable sources it relies on.
file(GLOB QUENRA_WINDOWS_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
# Parts of the layer that need the program's libraries (libcurl) join it only in the program build.
set(QUENRA_WINDOWS_PROGRAM_ONLY_SOURCES ${PROJECT_SOURCE_DIR}/src/platform/windows/tls_trust_windows.cpp)
list(REMOVE_ITEM QUENRA_WINDOWS_PLATFORM_SOURCES ${QUENRA_WINDOWS_PROGRAM_ONLY_SOURCES})
set(QUENRA_WINDOWS_PORTABLE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/util/text.cpp
  ${PROJECT_SOURCE_DIR}/src/remote/proxy_list.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/instance_lock.cpp)

add_library(quenra_platform_windows STATIC
  ${QUENRA_WINDOWS_PLATFORM_SOURCES} ${QUENRA_WINDOWS_PORTABLE_SOURCES})
target_include_directories(quenra_platform_windows PUBLIC ${PROJECT_SOURCE_DIR}/src ${QUENRA_GENERATED_DIR})
target_include_directories(quenra_platform_windows SYSTEM PUBLIC ${QUENRA_HOST_HEADERS_DIR})
target_compile_definitions(quenra_platform_windows PUBLIC
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00
  FMT_HEADER_ONLY XXH_INLINE_ALL STBI_WINDOWS_UTF8 STBIW_WINDOWS_UTF8)
target_link_libraries(quenra_platform_windows PUBLIC
  winhttp rstrtmgr wintrust crypt32 bcrypt version dwmapi shell32 ole32 advapi32 user32 kernel32)
quenra_project_warnings(quenra_platform_windows)

if(QUENRA_WINDOWS_DEPS_PREFIX)
  include(cmake/WindowsProgram.cmake)
endif()

if(NOT QUENRA_BUILD_TESTS)
  return()
endif()

# GoogleTest from the sources Debian installs, built for MinGW.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()

set(QUENRA_WINDOWS_TEST_DIR ${PROJECT_BINARY_DIR}/windows-tests)

# Helper programs started by the tests: tests/windows/programs/<name>.cpp -> <name>.exe beside the test
# executable, with tests/windows/programs/<name>.rc compiled in when present.
file(GLOB _windows_programs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/programs/*.cpp)
set(_windows_program_targets)
foreach(_program IN LISTS _windows_programs)
  get_filename_component(_name ${_program} NAME_WE)
  get_filename_component(_folder ${_program} DIRECTORY)
  set(_program_sources ${_program})
  if(EXISTS ${_folder}/${_name}.rc)
    list(APPEND _program_sources ${_folder}/${_name}.rc)
  endif()
  add_executable(${_name} ${_program_sources})
  target_link_libraries(${_name} PRIVATE quenra_platform_windows)
  quenra_project_warnings(${_name})
  set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENRA_WINDOWS_TEST_DIR})
  list(APPEND _windows_program_targets ${_name})
endforeach()

file(GLOB _windows_test_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tests/windows/*_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/windows/support/*.cpp)
# Tests of the parts that need libsodium run with the program build only; the Ed25519 and SHA-256
# cases are the Linux build's own, run again on this layer.
file(GLOB _windows_program_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/program/*_test.cpp)
if(QUENRA_WINDOWS_DEPS_PREFIX)
  list(APPEND _windows_test_sources ${_windows_program_tests} ${PROJECT_SOURCE_DIR}/tests/platform/crypto_test.cpp)
endif()
add_executable(windows_platform_tests ${_windows_test_sources})
target_include_directories(windows_platform_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows)
target_link_libraries(windows_platform_tests PRIVATE quenra_platform_windows GTest::gtest)
quenra_project_warnings(windows_platform_tests)
set_target_properties(windows_platform_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENRA_WINDOWS_TEST_DIR})
if(_windows_program_targets)
  add_dependencies(windows_platform_tests ${_windows_program_targets})
endif()

# A new test suite in an existing source needs a new CTest entry, so editing a test re-configures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_windows_test_sources})

# One CTest entry per test suite: every Wine start costs time, and listing tests by running the
# executable at build time is unreliable under Wine. Suites are found by scanning the sources.
set(_windows_suites)
foreach(_source IN LISTS _windows_test_sources)
  file(STRINGS ${_source} _lines REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z0-9_]+")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z0-9_]+).*$" "\\2" _suite "${_line}")
    list(APPEND _windows_suites ${_suite})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _windows_suites)
foreach(_suite IN LISTS _windows_suites)
  add_test(NAME windows.${_suite}
    COMMAND windows_platform_tests --gtest_filter=${_suite}.*:*/${_suite}.*
    WORKING_DIRECTORY ${QUENRA_WINDOWS_TEST_DIR})
  set_tests_properties(windows.${_suite} PROPERTIES LABELS windows TIMEOUT 300)
endforeach()

# Suites that put the HTTPS fixture's CA into the prefix-wide Root store, or need it absent, run one
# at a time.
foreach(_suite IN ITEMS WindowsNativeHttp WindowsNativeHttpTrust WindowsSystemProxySettings)
  if(_suite IN_LIST _windows_suites)
    set_tests_properties(windows.${_suite} PROPERTIES RESOURCE_LOCK windows_root_store)
  endif()
endforeach()
