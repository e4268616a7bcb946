# How the test programs compile: the headers nearly all of them include are precompiled once
# per build, and their debug information is line tables only. Together they took 29% of
# the tests' compile time (parsing the headers, writing the variables' descriptions), and
# neither changes the code that runs.

# Line tables keep every frame, inlined ones too, and its line in the sanitizers' reports and
# in a debugger's backtrace; QVX_TEST_FULL_DEBUG_INFO gives the tests the build type's full
# debug information back, for a debugger that is to show their variables.
option(QVX_TEST_FULL_DEBUG_INFO "Full debug information in the test programs" OFF)

# GoogleTest and the standard headers the tests share; nlohmann-json too for the programs that
# read JSON back.
set(QVX_TEST_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <fstream>
  <functional> <optional> <sstream> <string> <thread> <vector>)

# qvx_test_compile_options(target): the debug information of a test program or helper.
function(qvx_test_compile_options target)
  if(NOT QVX_TEST_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  endif()
endfunction()

# qvx_test_cache_launcher(target): ccache, where it is the compiler launcher, caches a compile
# with a precompiled header only when told that the header's macros and time stamps may be
# trusted.
function(qvx_test_cache_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# qvx_test_header_set(name library...): the program that makes a set, compiled with the
# libraries that shape it. A precompiled header is used only where it was made with the same
# code-generation options (sanitizers, optimisation, -fPIE, debug information) and the same
# macros it sees, so each set is made by a small program of its own compiled like the test
# programs that use it; -Winvalid-pch with the warnings as errors stops the build where one
# could not be used.
function(qvx_test_header_set name)
  set(target qvx_test_headers_${name})
  if(TARGET ${target})
    return()
  endif()
  set(main ${CMAKE_BINARY_DIR}/tests/test_headers_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(${target} EXCLUDE_FROM_ALL ${main})
  target_link_libraries(${target} PRIVATE ${QVX_GTEST} ${ARGN})
  set(headers ${QVX_TEST_HEADERS})
  if("qvx_nlohmann_json" IN_LIST ARGN)
    list(APPEND headers <nlohmann/json.hpp>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  qvx_warnings(${target})
  qvx_test_compile_options(${target})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  qvx_test_cache_launcher(${target})
endfunction()

# qvx_use_test_settings(folder): every program and helper library defined in folder and below
# it compiles as above, and a program that links GoogleTest uses the header set of the
# libraries it links. (The layer probes, object libraries compiled as parts of the library's
# layers, keep the layers' options.)
function(qvx_use_test_settings folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR target MATCHES "^qvx_test_headers_")
      continue()
    endif()
    qvx_test_compile_options(${target})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT libraries)
      continue()
    endif()
    set(uses_gtest FALSE)
    foreach(library ${libraries})
      if(library MATCHES "^(GTest::gtest|gtest|qvx_test_support.*)$")
        set(uses_gtest TRUE)
      endif()
    endforeach()
    if(NOT uses_gtest)
      continue()
    endif()
    # The set: with nlohmann-json where the program links it itself, and with Boost's macros
    # (the Windows version Asio asks for) where it links Boost.
    set(shaping "")
    foreach(library qvx_nlohmann_json qvx_boost)
      if(library IN_LIST libraries)
        list(APPEND shaping ${library})
      endif()
    endforeach()
    string(REPLACE ";" "_" set "plain;${shaping}")
    qvx_test_header_set(${set} ${shaping})
    target_precompile_headers(${target} REUSE_FROM qvx_test_headers_${set})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    qvx_test_cache_launcher(${target})
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${folders})
    qvx_use_test_settings(${subfolder})
  endforeach()
endfunction()
