# The headers nearly every test program includes, compiled once per build and reused by every
# test program: GoogleTest and the standard headers the tests share, and a second set with
# nlohmann-json for the programs that read JSON back. Parsing them took a second or two of
# each test source's compile time.
#
# A precompiled header is used only where it was made with the same code-generation options
# (sanitizers, optimisation, -fPIE), so each set is made by a small program of its own
# compiled like the test programs; -Winvalid-pch with the warnings as errors stops the build
# where one could not be used.
set(QVX_TEST_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <fstream>
  <functional> <optional> <sstream> <string> <thread> <vector>)

# qvx_test_header_sets(gtest_targets json_target): the programs that make the two sets.
function(qvx_test_header_sets gtest_targets json_target)
  set(main ${CMAKE_CURRENT_BINARY_DIR}/test_headers_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  foreach(set plain json)
    if(set STREQUAL "json" AND NOT TARGET ${json_target})
      continue()
    endif()
    set(target qvx_test_headers_${set})
    add_executable(${target} EXCLUDE_FROM_ALL ${main})
    target_link_libraries(${target} PRIVATE ${gtest_targets})
    set(headers ${QVX_TEST_HEADERS})
    if(set STREQUAL "json")
      target_link_libraries(${target} PRIVATE ${json_target})
      list(APPEND headers <nlohmann/json.hpp>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    qvx_warnings(${target})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endforeach()
endfunction()

# qvx_use_test_headers(folder): every test program defined in folder and below it (a program
# that links GoogleTest) uses the set its libraries allow: with JSON where it links
# nlohmann-json itself.
function(qvx_use_test_headers folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR target MATCHES "^qvx_test_headers_")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT libraries)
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
    set(set plain)
    if("qvx_nlohmann_json" IN_LIST libraries)
      set(set json)
    endif()
    target_precompile_headers(${target} REUSE_FROM qvx_test_headers_${set})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${folders})
    qvx_use_test_headers(${subfolder})
  endforeach()
endfunction()
