# .def files made from the board-access call table (board_access/board_access_calls.h): its
# rows' export names in the order of their ids, then the extra names a library adds. The table
# is a configure dependency, so an edit of it makes the .def files again. The rows' ids must run
# 0, 1, 2 ... (the C++ side asserts the same).

# qvx_board_access_call_names(out): the export names of the table, in order.
function(qvx_board_access_call_names out)
  set(QVX_BOARD_ACCESS_CALLS_HEADER
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../board_access/board_access_calls.h)
  file(READ ${QVX_BOARD_ACCESS_CALLS_HEADER} table)
  string(REGEX MATCHALL "\n[ \t]*X\\([0-9]+, [A-Za-z]+, [A-Za-z_]+, [A-Z_]+," rows "${table}")
  set(names "")
  set(expected 0)
  foreach(row ${rows})
    string(REGEX MATCH "X\\(([0-9]+), [A-Za-z]+, ([A-Za-z_]+)," found "${row}")
    if(NOT CMAKE_MATCH_1 EQUAL expected)
      message(FATAL_ERROR "board_access_calls.h: row ${CMAKE_MATCH_2} has id ${CMAKE_MATCH_1}, "
        "expected ${expected}")
    endif()
    list(APPEND names ${CMAKE_MATCH_2})
    math(EXPR expected "${expected} + 1")
  endforeach()
  list(LENGTH names count)
  if(NOT count EQUAL 12)
    message(FATAL_ERROR "board_access_calls.h: ${count} calls found, expected twelve")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QVX_BOARD_ACCESS_CALLS_HEADER})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# qvx_board_access_def(path extra_names_file): a .def of ZRebApi.dll with the twelve calls and,
# when extra_names_file is given, the names it lists one a line after them.
function(qvx_board_access_def path extra)
  qvx_board_access_call_names(names)
  if(extra)
    file(STRINGS ${extra} extra_names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    list(APPEND names ${extra_names})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${extra})
  endif()
  set(text "LIBRARY \"ZRebApi.dll\"\nEXPORTS\n")
  foreach(name ${names})
    string(APPEND text "    ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}")
endfunction()
