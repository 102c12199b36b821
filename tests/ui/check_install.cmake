# Installs the program's component into a scratch prefix and checks the files (the
# Debian package holds the same).
file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component dorva4
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}${err}")
endif()
foreach(file
    bin/DORVA4_Test
    share/applications/DORVA4_Test.desktop
    share/icons/hicolor/16x16/apps/DORVA4_Test.png
    share/icons/hicolor/32x32/apps/DORVA4_Test.png
    share/icons/hicolor/48x48/apps/DORVA4_Test.png
    share/icons/hicolor/64x64/apps/DORVA4_Test.png
    share/icons/hicolor/128x128/apps/DORVA4_Test.png
    share/man/man1/DORVA4_Test.1.gz
    share/metainfo/example.dorva4.DORVA4_Test.metainfo.xml
    share/doc/dorva4-test/copyright
    share/doc/dorva4-test/changelog.gz)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PREFIX}/bin OR NOT EXISTS ${PREFIX}/bin/DORVA4_Test)
  message(FATAL_ERROR "the program is missing")
endif()
file(STRINGS ${PREFIX}/share/applications/DORVA4_Test.desktop desktop)
foreach(line "Exec=DORVA4_Test" "Icon=DORVA4_Test" "Type=Application")
  list(FIND desktop "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
message(STATUS "install OK")
