# Resource scripts compiled for the simulated machine: the Linux builds run the same resource
# compiler as the Windows builds (windres of mingw-w64's binutils, installed by scripts/deps.sh,
# with mingw-w64's preprocessor and headers), so that what the simulated machine shows is what
# the compiler made of the script. The output is the documented 32-bit .res form.

find_program(CASTWICK_WINDRES NAMES x86_64-w64-mingw32-windres i686-w64-mingw32-windres)

# castwick_compiled_resources(TARGET SCRIPT OUTPUT [DEPENDS FILE...]): a target TARGET that
# compiles the resource script SCRIPT into the .res file OUTPUT (in the build tree). Files the
# script names relative to its folder (icons) are found there; the files it #includes are
# followed through the preprocessor's dependency file, other files it reads (icons) are DEPENDS.
function(castwick_compiled_resources target script output)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  if(NOT CASTWICK_WINDRES)
    message(FATAL_ERROR "windres (package binutils-mingw-w64-x86-64, see scripts/deps.sh) is "
                        "needed to compile ${script} for the simulated machine")
  endif()
  get_filename_component(script_dir "${script}" DIRECTORY)
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND ${CASTWICK_WINDRES} -O res --include-dir "${script_dir}"
            --preprocessor-arg=-MMD --preprocessor-arg=-MF
            "--preprocessor-arg=${output}.d" --preprocessor-arg=-MT
            "--preprocessor-arg=${output}" -i "${script}" -o "${output}"
    DEPENDS "${script}" ${arg_DEPENDS}
    DEPFILE "${output}.d"
    COMMENT "Compiling the resources of ${script} for the simulated machine"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${output}")
endfunction()
