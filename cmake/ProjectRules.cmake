# Build rules shared by every folder. PD_WINDOWS is true in the cross build, false in the native one.
include(GoogleTest)

if(WIN32)
  set(PD_WINDOWS TRUE)
  enable_language(RC)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:-municode>)
  add_link_options(-municode)
  # Programs, DLLs and Windows tests side by side, as they ship: each program loads its DLLs
  # and its skin from its own folder.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
else()
  set(PD_WINDOWS FALSE)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

find_program(PD_CCACHE ccache)
if(PD_CCACHE)
  # Build trees in different folders share cached objects.
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${PD_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

set(PD_WARNINGS -Wall -Wextra -Wshadow -Wimplicit-fallthrough)
option(PD_WERROR "treat warnings in project code as errors" OFF)
if(PD_WERROR)
  list(APPEND PD_WARNINGS -Werror)
endif()

option(PD_SANITIZE "native build: AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(NOT PD_WINDOWS AND PD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
set(PD_FUZZ OFF)
if(NOT PD_WINDOWS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(PD_FUZZ ON)
endif()

macro(pd_add_googletest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(PD_WINDOWS)
    add_custom_command(OUTPUT ${RIG_WINEPREFIX}/.rig-ready
      COMMAND ${CMAKE_SOURCE_DIR}/tools/rig-setup.sh ${RIG_WINEPREFIX} USES_TERMINAL)
    add_custom_target(wineprefix ALL DEPENDS ${RIG_WINEPREFIX}/.rig-ready)
  endif()
endmacro()

# Project code gets the warnings; the tree root is the include root ("common/paths.h").
function(pd_project_target target)
  target_compile_options(${target} PRIVATE ${PD_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# A portable library: no Windows header, built in both trees. In the native tree its code carries
# the fuzzers' coverage hooks, so the fuzz targets see the parsers and not only their own harness
# (the sanitizer runtime answers the hooks in the other programs that link it).
function(pd_core_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  pd_project_target(${name})
  if(PD_FUZZ AND PD_SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# A native unit test (sanitized). Ignored in the cross build.
function(pd_native_test name)
  if(PD_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  pd_project_target(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
endfunction()

# The one entry point of the Windows test programs (tests/support/wine_test_main.cpp). OLE: the
# program initialises OLE first, as the programs do before they bind the graphics library.
function(pd_wine_test_entry target)
  cmake_parse_arguments(A "OLE" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/wine_test_main.cpp
    ${CMAKE_SOURCE_DIR}/cmake/test-manifest.rc)
  if(A_OLE)
    target_compile_definitions(${target} PRIVATE PD_TEST_OLE=1)
    target_link_libraries(${target} PRIVATE ole32)
  endif()
  target_link_options(${target} PRIVATE -mconsole)
endfunction()

# A Windows unit test run under wine. DISPLAY: it creates windows (needs the X server the runner
# started; such tests do not run two at a time). OLE: see pd_wine_test_entry. RESOURCES: extra
# .rc files.
function(pd_wine_test name)
  if(NOT PD_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(A "DISPLAY;OLE" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_RESOURCES})
  set(ole)
  if(A_OLE)
    set(ole OLE)
  endif()
  pd_wine_test_entry(${name} ${ole})
  pd_project_target(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest)
  add_dependencies(${name} wineprefix)
  set(props LABELS wine)
  if(A_DISPLAY)
    set(props LABELS wine-display RESOURCE_LOCK xdisplay)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
endfunction()

# A libFuzzer target over a portable parser, with a seed folder. In ctest it runs for a few
# seconds; tools/fuzz.sh runs every target for longer (it reads the seeds and flags from the test's
# environment). MAX_LEN: the largest input tried, for parsers of inputs over libFuzzer's 4 KiB.
function(pd_fuzzer name)
  if(NOT PD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  pd_project_target(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(flags)
  if(A_MAX_LEN)
    set(flags -max_len=${A_MAX_LEN})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND sh -c "mkdir -p \"$PD_FUZZ_CORPUS\" && exec \"$0\" -max_total_time=5 -timeout=10 -rss_limit_mb=1024 $PD_FUZZ_FLAGS \"$PD_FUZZ_CORPUS\" \"$PD_FUZZ_SEEDS\""
      $<TARGET_FILE:${name}>)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1;PD_FUZZ_SEEDS=${A_SEEDS};PD_FUZZ_CORPUS=${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus;PD_FUZZ_FLAGS=${flags}")
endfunction()
