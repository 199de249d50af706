# Each part of the tree and each test folder is added by name, and each names its sources, so
# that nothing is built by accident and nothing is left out without a word: a folder without its
# build script fails add_subdirectory, a listed source that is missing fails add_library or
# add_executable, and castwick_sources_listed fails the configure for a source that is there but
# not listed (a new test file would otherwise never run).

# castwick_sources_listed(SOURCE...): fails the configure unless every .cpp file in the current
# source folder, and in each of its subfolders that a SOURCE names (such as resources/x.cpp), is
# one of the SOURCEs. SOURCEs are paths relative to the current source folder; sources of other
# folders (../x.cpp, absolute paths) are allowed and not checked. Adding a .cpp file to one of
# these folders makes the next build configure again, and fail until the file is listed.
function(castwick_sources_listed)
  set(folders .)
  foreach(source IN LISTS ARGN)
    get_filename_component(folder "${source}" DIRECTORY)
    if(folder AND NOT IS_ABSOLUTE "${folder}" AND NOT folder MATCHES "^\\.\\.")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(unlisted "")
  foreach(folder IN LISTS folders)
    file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    foreach(source IN LISTS present)
      string(REGEX REPLACE "^\\./" "" source "${source}")
      if(NOT source IN_LIST ARGN)
        list(APPEND unlisted "${source}")
      endif()
    endforeach()
  endforeach()
  if(unlisted)
    string(REPLACE ";" ", " unlisted "${unlisted}")
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: ${unlisted} not listed in its "
                        "CMakeLists.txt: list it, or delete it if nothing should build it")
  endif()
endfunction()
