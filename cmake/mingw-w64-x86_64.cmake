# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (scripts/install-deps.sh windows).
# The -posix compilers, whose runtime has std::thread.
#
# LUMEDA_WINDOWS_PREFIX names the folder of the Windows libraries (Qt, libarchive, QtKeychain,
# libpq, the Firebird client) that scripts/windows-deps.sh builds; libraries, headers and CMake
# packages are looked for only there and in MinGW's own folder, programs only on the host. Qt's
# code generators (moc, rcc, uic) are the host's, of the same Qt version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
if(LUMEDA_WINDOWS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${LUMEDA_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMEDA_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
