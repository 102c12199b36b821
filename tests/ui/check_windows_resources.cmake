# Compiles res/DORVA4_Test.rc, decompiles the result and checks what Windows will
# read from it: icon 128 with its three sizes, string 101, the version resource
# and the manifest. The version lines come from VERSION_DIR/DORVA4_Version.h, which
# CMake makes from the project's version.
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(
  COMMAND ${WINDRES} --preprocessor=cpp -I ${RES_DIR} -I ${VERSION_DIR} -i ${RES_DIR}/DORVA4_Test.rc -O res -o ${OUT_DIR}/DORVA4_Test.res
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed: ${err}")
endif()
execute_process(
  COMMAND ${WINDRES} -i ${OUT_DIR}/DORVA4_Test.res -O rc
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres could not read back the resources: ${err}")
endif()

set(expected
  "LANGUAGE 18, 1"                                  # Korean (Korea)
  "128 14 /* RT_GROUP_ICON */"
  "Has 3 elements"
  "101, L\"DORVA4_Test \\xc815\\xbcf4(&A)...\""     # 정보
  "FILEVERSION 1, 0, 0, 1"
  "PRODUCTVERSION 1, 0, 0, 1"
  "VALUE \"FileVersion\", \"1.0.0.1\""
  "VALUE \"ProductVersion\", \"1.0.0.1\""
  "BLOCK \"041203b5\""                              # Korean, code page 949
  "VALUE \"InternalName\", \"DORVA4_Test.exe\""
  "VALUE \"OriginalFilename\", \"DORVA4_Test.exe\""
  "VALUE \"Translation\", 0x412, 949"
  "1 24 /* RT_MANIFEST */")
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the compiled resources: ${line}\n--- decompiled ---\n${out}")
  endif()
endforeach()

file(READ ${RES_DIR}/DORVA4_Test.manifest manifest)
foreach(needle "level=\"asInvoker\"" "uiAccess=\"false\"")
  string(FIND "${manifest}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "manifest lacks ${needle}")
  endif()
endforeach()
string(FIND "${manifest}" "Microsoft.Windows.Common-Controls" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the manifest must not ask for the common-controls v6 look")
endif()
message(STATUS "Windows resources OK")
