# Authenticode signatures for the release, with Debian's osslsigncode: included by
# release_zip.cmake, which signs the staged programs before it packs them and the packages after.
# The certificate comes from two settings of the build (CASTWICK_SIGNING_PKCS12, a PKCS#12 file,
# and CASTWICK_SIGNING_PASSWORD_FILE, a file whose first line is its password), with an optional
# time-stamp server (CASTWICK_SIGNING_TIMESTAMP_URL); cpack hands them over as
# CPACK_CASTWICK_SIGNING_*. Without a certificate nothing is signed, and the release stays the
# same bytes at every build.

set(castwick_signing OFF)
if(NOT "${CPACK_CASTWICK_SIGNING_PKCS12}" STREQUAL "")
  if(NOT EXISTS "${CPACK_CASTWICK_SIGNING_PKCS12}")
    message(FATAL_ERROR "signing: no certificate ${CPACK_CASTWICK_SIGNING_PKCS12}")
  endif()
  if("${CPACK_CASTWICK_SIGNING_PASSWORD_FILE}" STREQUAL "" OR
     NOT EXISTS "${CPACK_CASTWICK_SIGNING_PASSWORD_FILE}")
    message(FATAL_ERROR "signing: the certificate's password file "
                        "'${CPACK_CASTWICK_SIGNING_PASSWORD_FILE}' is missing")
  endif()
  find_program(CASTWICK_OSSLSIGNCODE osslsigncode REQUIRED)
  set(castwick_signing ON)
endif()

# castwick_sign(FILE): signs FILE in place (a program or a Windows Installer package) when a
# certificate is given; otherwise leaves it as it is.
function(castwick_sign file)
  if(NOT castwick_signing)
    return()
  endif()
  set(timestamp)
  if(NOT "${CPACK_CASTWICK_SIGNING_TIMESTAMP_URL}" STREQUAL "")
    set(timestamp -t "${CPACK_CASTWICK_SIGNING_TIMESTAMP_URL}")
  endif()
  get_filename_component(name "${file}" NAME)
  file(REMOVE "${file}.signed")
  execute_process(
    COMMAND ${CASTWICK_OSSLSIGNCODE} sign -pkcs12 "${CPACK_CASTWICK_SIGNING_PKCS12}"
            -readpass "${CPACK_CASTWICK_SIGNING_PASSWORD_FILE}" -h sha256
            -n "Castwick tools" ${timestamp} -in "${file}" -out "${file}.signed"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "signing: ${name} could not be signed:\n${out}")
  endif()
  file(RENAME "${file}.signed" "${file}")
  message(STATUS "signing: ${name} signed")
endfunction()
