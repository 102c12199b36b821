# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# The Windows Qt prefix, when known, comes in as DORVA4_QT_WINDOWS_PREFIX (scripts/windows-qt
# prints it); the libraries and headers are searched in the mingw sysroot and that prefix only,
# programs (moc, rcc, windres) on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_dorva4_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_dorva4_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dorva4_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_dorva4_triple}-windres)

# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORVA4_QT_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_dorva4_triple})
if(DORVA4_QT_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DORVA4_QT_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${DORVA4_QT_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
