# The monitor's code lives in rooms by the process it runs in (monitor/<room>/): what both sides
# speak, the service, the companion, the installation, the windows' framework. Each room's
# library links only the rooms it may use, and castwick_room makes the build refuse a file that
# includes a header of a room it may not use: linking alone would let a header slip through.

set(CASTWICK_ROOM_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_room_includes.cmake)

# castwick_room(TARGET ROOM MAY_USE ROOM...): before TARGET builds, checks the includes of its
# sources and of the headers beside them. A room is a folder of monitor/ (protocol, common, ui,
# companion, service, install), one of the tree's other parts that the monitor includes (win32,
# textutil), or threads (win32/threads.h alone: threads and locks without the rest of Win32). A file may include headers of its own room and of the rooms named after MAY_USE;
# anything else fails the build with the file, the line and the rooms it may use.
function(castwick_room target room)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "MAY_USE")
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND files "${source}")
    string(REGEX REPLACE "\\.cpp$" ".h" header "${source}")
    if(EXISTS "${header}")
      list(APPEND files "${header}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.rooms-checked)
  string(REPLACE ";" "," may_use "${arg_MAY_USE}")
  string(REPLACE ";" "," file_list "${files}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOM=${room} -DMAY_USE=${may_use} -DFILES=${file_list}
            -DSTAMP=${stamp} -P ${CASTWICK_ROOM_CHECK}
    DEPENDS ${files} ${CASTWICK_ROOM_CHECK}
    COMMENT "Checking the includes of the ${room} room (${target})"
    VERBATIM)
  add_custom_target(${target}_rooms DEPENDS ${stamp})
  add_dependencies(${target} ${target}_rooms)
endfunction()
