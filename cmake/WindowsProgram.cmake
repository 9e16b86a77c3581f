# The Windows program QuenraPatcher.exe and the portable test suites that run under Wine, built on the
# libraries that scripts/build-windows-deps.sh cross-builds into QUENRA_WINDOWS_DEPS_PREFIX. Included
# by cmake/WindowsBuild.cmake after the platform layer.
# Wine checks a server's name only against the DNS names of its certificate, so the loopback CDN is
# reached as localhost; its own port keeps it apart from the Linux end-to-end suite's.
set(QUENRA_LOOPBACK_CDN_URL "https://localhost:47453" CACHE STRING "CDN base URL of the end-to-end test patcher")
include(cmake/EmbeddedResources.cmake)

set(_deps ${QUENRA_WINDOWS_DEPS_PREFIX})
if(NOT EXISTS ${_deps}/.complete)
  message(FATAL_ERROR "QUENRA_WINDOWS_DEPS_PREFIX=${_deps} is not a finished prefix of scripts/build-windows-deps.sh")
endif()

# Static libraries only, in link order; zlib is MinGW's static one so no zlib1.dll is needed.
set(_dependency_libraries)
foreach(_library IN ITEMS litehtml gumbo curl SDL2_ttf harfbuzz freetype SDL2 sodium)
  if(NOT EXISTS ${_deps}/lib/lib${_library}.a)
    message(FATAL_ERROR "${_deps}/lib/lib${_library}.a is missing: rebuild with scripts/build-windows-deps.sh")
  endif()
  list(APPEND _dependency_libraries ${_deps}/lib/lib${_library}.a)
endforeach()

# The platform layer sees the libraries too (SDL's window handle, libcurl's trust settings).
target_sources(quenra_platform_windows PRIVATE ${QUENRA_WINDOWS_PROGRAM_ONLY_SOURCES})
target_include_directories(quenra_platform_windows SYSTEM PUBLIC ${_deps}/include ${_deps}/include/SDL2)
# litehtml was built with UTF-8 text; its headers choose wide text on Windows unless told.
# libsodium's headers import its functions from a DLL unless told the library is static.
target_compile_definitions(quenra_platform_windows PUBLIC CURL_STATICLIB SDL_MAIN_HANDLED LITEHTML_UTF8 SODIUM_STATIC)
target_link_libraries(quenra_platform_windows PUBLIC
  ${_dependency_libraries} /usr/x86_64-w64-mingw32/lib/libz.a
  opengl32 ws2_32 crypt32 secur32 bcrypt iphlpapi setupapi winmm imm32 oleaut32 uuid gdi32)

# Every portable source and the Windows platform layer. Left out: the Linux implementations and the
# ELF version note (the version resource takes its place).
file(GLOB_RECURSE _core_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER _core_sources EXCLUDE REGEX "/src/app/main\\.cpp$")
list(FILTER _core_sources EXCLUDE REGEX "_linux\\.cpp$")
list(FILTER _core_sources EXCLUDE REGEX "/src/platform/windows/")
list(FILTER _core_sources EXCLUDE REGEX "/src/update/version_note\\.cpp$")
list(REMOVE_ITEM _core_sources ${QUENRA_WINDOWS_PORTABLE_SOURCES})

add_library(quenra_core STATIC ${_core_sources} ${QUENRA_EMBEDDED_SOURCES} ${QUENRA_GENERATED_DIR}/cdn_base_url.cpp
  ${QUENRA_GENERATED_DIR}/release_trust.cpp)
target_include_directories(quenra_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${QUENRA_GENERATED_DIR})
# The layer logs through the core's diagnostics, so the two static libraries refer to each other.
target_link_libraries(quenra_core PUBLIC quenra_platform_windows)
target_link_libraries(quenra_platform_windows PUBLIC quenra_core)
quenra_project_warnings(quenra_core)
# litehtml installs its gumbo's header in a folder of its own; Debian's sits at the top. Only the
# page model parses with gumbo.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/ui/document/page_model.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${_deps}/include/gumbo)

set(QUENRA_WINDOWS_RESOURCE_DIR ${PROJECT_BINARY_DIR}/windows-resources)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/QuenraPatcher.rc.in
  ${QUENRA_WINDOWS_RESOURCE_DIR}/QuenraPatcher.rc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/QuenraPatcher.manifest
  ${QUENRA_WINDOWS_RESOURCE_DIR}/QuenraPatcher.manifest COPYONLY)

# A player downloads the program (and each self-update) whole, so it ships without debug information:
# that goes to <program>.exe.debug beside it, which the stripped file names (.gnu_debuglink), so a
# debugger given both reads a crash address with the program's symbols.
function(quenra_split_debug_information target)
  set(_program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_program} ${_program}.debug
    COMMAND ${CMAKE_STRIP} --strip-all ${_program}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_program}.debug ${_program}
    VERBATIM)
endfunction()

add_executable(QuenraPatcher WIN32 ${PROJECT_SOURCE_DIR}/src/app/main.cpp
  ${QUENRA_WINDOWS_RESOURCE_DIR}/QuenraPatcher.rc)
target_link_libraries(QuenraPatcher PRIVATE quenra_core)
quenra_project_warnings(QuenraPatcher)
quenra_split_debug_information(QuenraPatcher)

# The same patcher pointed at a loopback CDN, for the end-to-end run under Wine, with keys of its own:
# scripts/test-windows.sh makes a release key and an update key for the run (quenra-cdn keygen).
quenra_generate_cdn_base_url(${QUENRA_GENERATED_DIR}/cdn_base_url_loopback.cpp "${QUENRA_LOOPBACK_CDN_URL}")
set(QUENRA_LOOPBACK_RELEASE_PUBLIC_KEYS "${QUENRA_RELEASE_PUBLIC_KEYS}" CACHE STRING
  "Release keys of the end-to-end test patcher (as QUENRA_RELEASE_PUBLIC_KEYS)")
set(QUENRA_LOOPBACK_UPDATE_PUBLIC_KEY "${QUENRA_UPDATE_PUBLIC_KEY}" CACHE STRING
  "Update key of the end-to-end test patcher (as QUENRA_UPDATE_PUBLIC_KEY)")
quenra_check_build_keys(QUENRA_LOOPBACK_RELEASE_PUBLIC_KEYS QUENRA_LOOPBACK_UPDATE_PUBLIC_KEY _loopback_release_keys)
quenra_generate_release_trust(${QUENRA_GENERATED_DIR}/release_trust_loopback.cpp "${QUENRA_LOOPBACK_UPDATE_PUBLIC_KEY}"
  "${_loopback_release_keys}" "${QUENRA_RELEASE_CHANNEL}")
add_executable(QuenraPatcherLoopback WIN32 ${PROJECT_SOURCE_DIR}/src/app/main.cpp
  ${QUENRA_GENERATED_DIR}/cdn_base_url_loopback.cpp ${QUENRA_GENERATED_DIR}/release_trust_loopback.cpp
  ${QUENRA_WINDOWS_RESOURCE_DIR}/QuenraPatcher.rc)
target_link_libraries(QuenraPatcherLoopback PRIVATE quenra_core)
set_target_properties(QuenraPatcherLoopback PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/loopback
                                                       OUTPUT_NAME QuenraPatcher)
quenra_split_debug_information(QuenraPatcherLoopback)

# The stand-in game client that the end-to-end run publishes and the patcher starts.
add_executable(quenra-sample-game ${PROJECT_SOURCE_DIR}/tools/cdn/sample/sample_game.cpp)
quenra_project_warnings(quenra-sample-game)

# libcurl alone under Wine, beside the Linux build's copy (bench/wine_download.sh).
if(QUENRA_BUILD_BENCH)
  add_executable(parallel_fetch ${PROJECT_SOURCE_DIR}/bench/parallel_fetch.cpp)
  target_link_libraries(parallel_fetch PRIVATE quenra_platform_windows)
  set_target_properties(parallel_fetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  quenra_project_warnings(parallel_fetch)
endif()

if(NOT QUENRA_BUILD_TESTS)
  return()
endif()
enable_testing()

# The portable suites that run under Wine: one executable per test folder, as in the Linux build,
# with the Windows entry point of tests/windows/portable/. Suites whose cases need Linux facilities
# (fork, POSIX modes, the OpenSSL test server) stay Linux-only.
set(QUENRA_PORTABLE_TEST_DIR ${PROJECT_BINARY_DIR}/portable-tests)
set(_portable_suites
  "remote|configuration_test"
  "patch|manifest_test,safe_path_test,retry_policy_test,thread_pool_test"
  "game|game_settings_test"
  "news|news_parse_test"
  "util|text_test"
  "ui|localization_test"
  "ui/document|page_model_test,page_document_test,form_controls_test,main_page_test,opengl_page_test")
foreach(_entry IN LISTS _portable_suites)
  string(REPLACE "|" ";" _parts "${_entry}")
  string(REPLACE "," ";" _parts "${_parts}")
  list(GET _parts 0 _folder)
  list(SUBLIST _parts 1 -1 _names)
  string(REPLACE "/" "_" _suite ${_folder})
  set(_sources ${PROJECT_SOURCE_DIR}/tests/windows/portable/test_main.cpp)
  foreach(_name IN LISTS _names)
    list(APPEND _sources ${PROJECT_SOURCE_DIR}/tests/${_folder}/${_name}.cpp)
  endforeach()
  add_executable(portable_${_suite}_tests ${_sources})
  target_include_directories(portable_${_suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                                               ${PROJECT_SOURCE_DIR}/tests/${_folder})
  target_link_libraries(portable_${_suite}_tests PRIVATE quenra_core GTest::gtest)
  target_compile_definitions(portable_${_suite}_tests PRIVATE QUENRA_PATCHER_EXECUTABLE="$<TARGET_FILE:QuenraPatcher>")
  quenra_project_warnings(portable_${_suite}_tests)
  set_target_properties(portable_${_suite}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENRA_PORTABLE_TEST_DIR})
  add_test(NAME portable.${_suite} COMMAND portable_${_suite}_tests WORKING_DIRECTORY ${QUENRA_PORTABLE_TEST_DIR})
  set_tests_properties(portable.${_suite} PROPERTIES LABELS portable TIMEOUT 300)
endforeach()
