# Builds the layer probes (tests/layers/CMakeLists.txt): each refused probe must fail, and for
# its header not being found; each allowed probe must build.
# An include that climbs out of its folder ("../") would pass by the include roots: there is none.
# Usage: cmake -DQVX_BUILD_DIR=... -DQVX_SOURCE_DIR=src -DQVX_PROBES=layer_probes.cmake
#          -P check_layer_order.cmake
include(${QVX_PROBES})

set(failures 0)
file(GLOB_RECURSE sources ${QVX_SOURCE_DIR}/*.cpp ${QVX_SOURCE_DIR}/*.h)
foreach(source ${sources})
  file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(climbing)
    message("${source}: FAILED, an include climbs out of its folder: ${climbing}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# Builds one probe ("name=layer=header"), one job, and sets name, layer, header, status and
# output in the caller's scope.
macro(qvx_build_probe probe)
  string(REPLACE "=" ";" parts ${probe})
  list(GET parts 0 name)
  list(GET parts 1 layer)
  list(GET parts 2 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${QVX_BUILD_DIR} --target ${name} -j 1
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
endmacro()

foreach(probe ${QVX_ALLOWED_PROBES})
  qvx_build_probe(${probe})
  if(status EQUAL 0)
    message("${layer} reaches ${header}: built")
  else()
    message("${layer} reaches ${header}: FAILED, the probe does not build:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

foreach(probe ${QVX_REFUSED_PROBES})
  qvx_build_probe(${probe})
  # GCC: "x.cpp:1:10: fatal error: a/b.h: No such file or directory"; clang: "... fatal error:
  # 'a/b.h' file not found".
  string(REPLACE "." "\\." header_pattern ${header})
  set(missing "${name}\\.cpp:1:[0-9]+: fatal error: ")
  string(APPEND missing "'?${header_pattern}'?(: No such file| file not found)")
  if(NOT status EQUAL 0 AND output MATCHES "${missing}")
    message("${layer} may not include ${header}: refused")
  elseif(status EQUAL 0)
    message("${layer} may not include ${header}: FAILED, the probe builds")
    math(EXPR failures "${failures} + 1")
  else()
    message("${layer} may not include ${header}: FAILED, the probe fails otherwise:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

list(LENGTH QVX_REFUSED_PROBES refused_count)
list(LENGTH QVX_ALLOWED_PROBES allowed_count)
if(failures GREATER 0)
  message(FATAL_ERROR "layer order: ${failures} checks failed")
endif()
message("layer order: ${refused_count} includes against the order refused, "
  "${allowed_count} along it built")
