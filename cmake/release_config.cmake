# Read by cpack before it stages the release archive's files: fixes the one time that the
# archive's entries and the stripped programs' PE time stamps carry (strip writes a new time
# stamp and takes it from SOURCE_DATE_EPOCH). It is SOURCE_DATE_EPOCH when set, otherwise the
# time of the source tree's last commit, so that two builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_CASTWICK_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "release archive: no commit time in ${CPACK_CASTWICK_SOURCE_DIR}; "
                        "set SOURCE_DATE_EPOCH to the time the archive's files should carry")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "release archive: SOURCE_DATE_EPOCH '$ENV{SOURCE_DATE_EPOCH}' is not a "
                      "time in seconds since 1970")
endif()
