# Draws the icons with MAKE_ICONS into DRAWN and compares each with its file in COMMITTED.
# Run as: cmake -DMAKE_ICONS=... -DCOMMITTED=... -DDRAWN=... -P compare_icons.cmake
file(REMOVE_RECURSE "${DRAWN}")
file(MAKE_DIRECTORY "${DRAWN}")
execute_process(COMMAND "${MAKE_ICONS}" "${DRAWN}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_icons failed (${status})")
endif()
foreach(icon program.ico tray.ico)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${DRAWN}/${icon}" "${COMMITTED}/${icon}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(SEND_ERROR "${COMMITTED}/${icon} is not what make_icons draws (${DRAWN}/${icon}): "
                       "redraw it with tools/icons/make_icons.sh")
  endif()
endforeach()
