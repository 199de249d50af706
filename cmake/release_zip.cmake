# Run by cpack after its ZIP generator has packed the staged, stripped files: signs the
# programs when a certificate is given (release_sign.cmake), packs them again so that the archive
# is reproducible, makes the Windows Installer package of the same files (release_msi.cmake),
# signs it, then writes SHA256SUMS of the archive and the package beside them.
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
include("${CPACK_CASTWICK_SOURCE_DIR}/cmake/release_sign.cmake")
foreach(program Orvel.exe Dovetrim.exe)
  castwick_sign("${CPACK_TEMPORARY_DIRECTORY}/${program}")
endforeach()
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

# cpack copies the archive to CPACK_OUTPUT_FILE_PREFIX after this script; the installer package
# of the same staged files goes there now, and the sums of both.
get_filename_component(name "${archive}" NAME)
string(REGEX REPLACE "\\.zip$" ".msi" msi_name "${name}")
string(REGEX MATCH "win(64|32)\\.zip$" platform "${name}")
string(REGEX REPLACE "\\.zip$" "" platform "${platform}")
file(MAKE_DIRECTORY "${CPACK_OUTPUT_FILE_PREFIX}")
set(MSI_STAGE "${CPACK_TEMPORARY_DIRECTORY}")
set(MSI_VERSION "${CPACK_PACKAGE_VERSION}")
set(MSI_PLATFORM "${platform}")
set(MSI_OUTPUT "${CPACK_OUTPUT_FILE_PREFIX}/${msi_name}")
set(MSI_EPOCH "${epoch}")
set(MSI_SOURCE_DIR "${CPACK_CASTWICK_SOURCE_DIR}")
include("${CPACK_CASTWICK_SOURCE_DIR}/cmake/release_msi.cmake")
castwick_sign("${MSI_OUTPUT}")

file(SHA256 "${archive}" hash)
file(SHA256 "${MSI_OUTPUT}" msi_hash)
file(WRITE "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS" "${hash}  ${name}\n${msi_hash}  ${msi_name}\n")
string(REPLACE ";" ", " listed "${entries}")
message(STATUS "release archive: ${name} (${listed}; dated @${epoch}), SHA-256 ${hash}")
message(STATUS "release package: ${msi_name}, SHA-256 ${msi_hash}")
