# Run by cpack after its ZIP generator has packed the staged, stripped files: packs them again
# so that the archive is reproducible, then writes SHA256SUMS beside the archives.
#
# CPack's own archive records each file's change time and lists the files in the order the
# directory gives them. The archive made here holds the staged files in name order, without
# directory entries or extra fields (no owner, no access or change times), each dated with the
# one time that release_config.cmake fixed, in UTC. Two builds of one commit therefore give the
# same bytes.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")  # fixed by release_config.cmake
find_program(CASTWICK_ZIP zip REQUIRED)

list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1 OR NOT CPACK_PACKAGE_FILES MATCHES "\\.zip$")
  message(FATAL_ERROR "release archive: expected one zip archive, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(archive "${CPACK_PACKAGE_FILES}")

# The staged files sit in a folder named like the archive, which is the archive's one folder.
get_filename_component(stage "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
file(GLOB_RECURSE entries RELATIVE "${stage}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
execute_process(COMMAND touch -d "@${epoch}" ${entries}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release archive: cannot date the staged files")
endif()

file(REMOVE "${archive}")
# -X: no extra fields; -D: no directory entries; TZ: the entries' DOS times are in UTC.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                        "${CASTWICK_ZIP}" -q -X -D "${archive}" ${entries}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release archive: zip failed")
endif()

# cpack copies the archive to CPACK_OUTPUT_FILE_PREFIX after this script; its sum goes there now.
file(SHA256 "${archive}" hash)
get_filename_component(name "${archive}" NAME)
file(MAKE_DIRECTORY "${CPACK_OUTPUT_FILE_PREFIX}")
file(WRITE "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS" "${hash}  ${name}\n")
string(REPLACE ";" ", " listed "${entries}")
message(STATUS "release archive: ${name} (${listed}; dated @${epoch}), SHA-256 ${hash}")
