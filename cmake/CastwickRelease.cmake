# The release archive of the Windows programs: `cmake --build --preset win64 --target package`
# (or win32) makes package/Castwick-tools-<version>-<win64|win32>.zip in the build directory, the
# Windows Installer package Castwick-tools-<version>-<win64|win32>.msi of the same files
# (release_msi.cmake) and a SHA256SUMS file of both beside them; with a code-signing certificate
# (CASTWICK_SIGNING_*), the programs and the package are signed (release_sign.cmake). The archive holds the stripped Orvel.exe and Dovetrim.exe, an
# example castwick.ini and the installation and usage notes as plain text with CR LF line ends.
#
# Built twice from the same commit, the archive is byte-identical: the linker writes no time
# stamp into the programs and no build path reaches them; strip stamps them, and the archive
# dates its entries, with the time of the commit (or SOURCE_DATE_EPOCH when it is set; see
# release_config.cmake); the entries come in name order with nothing of the build machine (see
# release_zip.cmake).

# Include before the programs are defined: what makes their bytes independent of the build.
macro(castwick_reproducible_programs)
  add_link_options(LINKER:--no-insert-timestamp)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>)
endmacro()

# castwick_release_text(OUTPUT SOURCE [SECTION]): makes the plain text file OUTPUT (in the build
# directory) from SOURCE: only the lines between "<!-- archive: begin -->" and
# "<!-- archive: end -->" of a Markdown file when SECTION is given (their headings without the
# marks), code fences and back quotes dropped, CR LF line ends. The text is made from its one source at every build that changes it.
function(castwick_release_text output source)
  set(section OFF)
  if(ARGC GREATER 2)
    set(section ON)
  endif()
  set(script ${PROJECT_SOURCE_DIR}/cmake/release_text.cmake)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -DSECTION=${section}
            -P ${script}
    DEPENDS ${source} ${script}
    COMMENT "Making ${output}"
    VERBATIM)
endfunction()

function(castwick_release_package)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(platform win64)
  else()
    set(platform win32)
  endif()

  set(texts ${CMAKE_BINARY_DIR}/release-texts)
  castwick_release_text(${texts}/castwick.ini ${PROJECT_SOURCE_DIR}/examples/castwick.ini)
  castwick_release_text(${texts}/INSTALL.txt ${PROJECT_SOURCE_DIR}/docs/installing_on_windows.md SECTION)
  castwick_release_text(${texts}/USAGE.txt ${PROJECT_SOURCE_DIR}/README.md SECTION)
  add_custom_target(release_texts ALL
    DEPENDS ${texts}/castwick.ini ${texts}/INSTALL.txt ${texts}/USAGE.txt)

  install(TARGETS Orvel Dovetrim RUNTIME DESTINATION .)
  install(FILES ${texts}/castwick.ini ${texts}/INSTALL.txt ${texts}/USAGE.txt DESTINATION .)
  # What the archive holds and nothing else (the package target builds everything first):
  # scripts/reproducible.sh builds this, then packs with cpack.
  add_custom_target(release_contents DEPENDS Orvel Dovetrim release_texts)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Castwick-tools)
  set(CPACK_PACKAGE_VENDOR Castwick)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME Castwick-tools-${PROJECT_VERSION}-${platform})
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
  set(CPACK_STRIP_FILES ON)
  # Read when cpack runs: the time that the archive carries, then a second, reproducible
  # packing and SHA256SUMS.
  set(CPACK_CASTWICK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  # The code-signing certificate (release_sign.cmake): none by default, and nothing is signed.
  set(CASTWICK_SIGNING_PKCS12 "" CACHE FILEPATH
      "PKCS#12 file of the code-signing certificate for the release (empty: nothing is signed)")
  set(CASTWICK_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
      "File whose first line is the password of CASTWICK_SIGNING_PKCS12")
  set(CASTWICK_SIGNING_TIMESTAMP_URL "" CACHE STRING
      "Time-stamp server for the signatures (empty: none)")
  set(CPACK_CASTWICK_SIGNING_PKCS12 "${CASTWICK_SIGNING_PKCS12}")
  set(CPACK_CASTWICK_SIGNING_PASSWORD_FILE "${CASTWICK_SIGNING_PASSWORD_FILE}")
  set(CPACK_CASTWICK_SIGNING_TIMESTAMP_URL "${CASTWICK_SIGNING_TIMESTAMP_URL}")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/release_config.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release_zip.cmake)
  include(CPack)
endfunction()
