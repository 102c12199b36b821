# The README.txt of the Windows download: CRLF line ends only (older Notepad and
# other Windows tools show LF-only text as one line), plain ASCII (no guessing of
# the code page), and it says what a new user looks for. README is the configured file;
# with ZIP, the copy inside the zip is checked too, byte for byte the same.
if(ZIP)
  get_filename_component(beside ${ZIP} DIRECTORY)
  set(unpacked ${beside}/readme-from-zip)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  get_filename_component(zip ${ZIP} ABSOLUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
  file(GLOB_RECURSE inside ${unpacked}/*/README.txt)
  if(NOT rc EQUAL 0 OR NOT inside)
    message(FATAL_ERROR "no README.txt in ${ZIP}")
  endif()
  file(SHA256 ${README} want)
  file(SHA256 ${inside} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "the zip's README.txt differs from ${README}")
  endif()
endif()

file(READ ${README} hex HEX)
string(REGEX MATCHALL ".." bytes "${hex}")
set(previous "")
set(lines 0)
foreach(byte IN LISTS bytes)
  if(byte MATCHES "^[89a-f]")
    message(FATAL_ERROR "${README}: byte 0x${byte} is not ASCII")
  endif()
  if(byte STREQUAL "0a")
    if(NOT previous STREQUAL "0d")
      message(FATAL_ERROR "${README}: a line ends in LF alone (line ${lines})")
    endif()
    math(EXPR lines "${lines} + 1")
  elseif(previous STREQUAL "0d")
    message(FATAL_ERROR "${README}: a CR not followed by LF (line ${lines})")
  endif()
  set(previous ${byte})
endforeach()
if(NOT previous STREQUAL "0a" OR lines LESS 20)
  message(FATAL_ERROR "${README}: ${lines} lines, the last without CRLF")
endif()

file(READ ${README} text)
foreach(needle
    "DORVA4_Test ${VERSION} for Windows"
    "F1 opens the About box"
    "Ctrl+M opens the line monitor"
    "Ctrl+H opens the unit history"
    "Ctrl+K opens the checklist"
    "%LOCALAPPDATA%\\DORVA4_Test\\line-YYYY-MM-DD.log"
    "DORVA4_Test.exe --help"
    "Windows 10 (version 1809 or later) and Windows 11")
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} does not say: ${needle}")
  endif()
endforeach()
message(STATUS "${README}: ${lines} lines, CRLF, ASCII")
