# Makes a plain text file for the release archive from one source file (see castwick_release_text
# in CastwickRelease.cmake). Run as: cmake -DSOURCE=... -DOUTPUT=... -DSECTION=ON|OFF -P this.
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")

if(SECTION)
  set(begin "<!-- archive: begin -->\n")
  set(end "<!-- archive: end -->")
  string(FIND "${text}" "${begin}" first)
  string(FIND "${text}" "${end}" last)
  if(first EQUAL -1 OR last EQUAL -1 OR last LESS first)
    message(FATAL_ERROR "${SOURCE} has no section between '${begin}' and '${end}'")
  endif()
  string(LENGTH "${begin}" skip)
  math(EXPR first "${first} + ${skip}")
  math(EXPR length "${last} - ${first}")
  string(SUBSTRING "${text}" ${first} ${length} text)
  # Headings keep their words, without the marks.
  string(REGEX REPLACE "(^|\n)#+ " "\\1" text "${text}")
endif()

# Code fences are markup only; their content is indented and stays.
string(REGEX REPLACE "(^|\n)[ ]*```[^\n]*" "\\1" text "${text}")
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "`" "" text "${text}")
string(STRIP "${text}" text)
string(REPLACE "\n" "\r\n" text "${text}\n")
file(WRITE "${OUTPUT}" "${text}")
