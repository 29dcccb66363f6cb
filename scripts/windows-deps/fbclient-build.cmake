# Builds fbclient.dll, the Firebird client, for 64-bit Windows with MinGW-w64 from Debian's
# firebird3.0 source, whose own builds cannot cross-compile from the repacked tree. The lists of
# sources are those of upstream's CMake build for the client (src/CMakeLists.txt and
# src/remote/CMakeLists.txt). scripts/windows-deps.sh copies this file into a folder of its own
# as CMakeLists.txt and first makes, on the host, what Debian's repack leaves out:
# src/include/firebird/IdlFbInterfaces.h, src/include/gen/parse.h, src/include/gen/autoconfig.h
# and, with gpre, yvalve's array.cpp and blob.cpp (FB_GENERATED).
#   FB_SOURCE      the unpacked firebird3.0 source
#   FB_GENERATED   the folder of array.cpp and blob.cpp
#   TOMMATH_SOURCE the unpacked libtommath source
#   ICU_INCLUDE    a folder with ICU's headers: common/unicode_util.cpp loads ICU at run time
#                  only when a character set asks for it, so it is not linked
cmake_minimum_required(VERSION 3.20)
project(fbclient C CXX)

set(src ${FB_SOURCE}/src)
set(client_sources
    ${FB_GENERATED}/array.cpp ${FB_GENERATED}/blob.cpp
    ${src}/remote/merge.cpp ${src}/remote/parser.cpp ${src}/remote/protocol.cpp
    ${src}/remote/remote.cpp ${src}/remote/inet.cpp
    ${src}/remote/os/win32/wnet.cpp ${src}/remote/os/win32/xnet.cpp
    ${src}/remote/client/interface.cpp ${src}/remote/client/BlrFromMessage.cpp
    ${src}/auth/SecureRemotePassword/srp.cpp
    ${src}/auth/SecureRemotePassword/client/SrpClient.cpp
    ${src}/auth/SecurityDatabase/LegacyClient.cpp
    ${src}/auth/trusted/AuthSspi.cpp
    ${src}/plugins/crypt/arc4/Arc4.cpp
    ${src}/jrd/os/win32/ibinitdll.cpp)
file(GLOB common_sources ${src}/common/*.cpp ${src}/common/classes/*.cpp
     ${src}/common/config/*.cpp ${src}/common/os/win32/*.cpp ${src}/common/sha2/*.cpp)
file(GLOB yvalve_sources ${src}/yvalve/*.cpp ${src}/yvalve/config/os/win32/*.cpp)
file(GLOB tommath_sources ${TOMMATH_SOURCE}/bn*.c)

# The exports, upstream's list for Windows, under the DLL's name.
file(READ ${FB_SOURCE}/builds/win32/defs/firebird.def exports)
file(WRITE ${CMAKE_BINARY_DIR}/fbclient.def "LIBRARY fbclient.dll\n${exports}")

# The sources include Windows' headers in mixed case; MinGW's are lower case.
set(windows_headers ${CMAKE_BINARY_DIR}/windows-headers)
foreach(header Security.h WinSock2.h Winsock2.h Windows.h Ws2tcpip.h Wspiapi.h)
    string(TOLOWER ${header} lower)
    file(WRITE ${windows_headers}/${header} "#include <${lower}>\n")
endforeach()

add_library(fbclient SHARED ${client_sources} ${common_sources} ${yvalve_sources}
            ${tommath_sources} ${CMAKE_BINARY_DIR}/fbclient.def)
set_target_properties(fbclient PROPERTIES PREFIX "" OUTPUT_NAME fbclient
                      IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a)
target_include_directories(fbclient PRIVATE ${src}/include ${src}/include/gen ${TOMMATH_SOURCE}
                           ${windows_headers} ${ICU_INCLUDE})
target_compile_definitions(fbclient PRIVATE MINGW WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600)
# Third-party code: its warnings are not the tool's to fix.
target_compile_options(fbclient PRIVATE -w -fno-delete-null-pointer-checks
                       $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++03>)
set_source_files_properties(${src}/common/CRC32C.cpp PROPERTIES COMPILE_OPTIONS -msse4.2)
# libgcc, libstdc++ and winpthreads inside the DLL: it needs no MinGW runtime beside it.
target_link_options(fbclient PRIVATE -static -s)
target_link_libraries(fbclient PRIVATE ws2_32 mpr advapi32 psapi)

install(TARGETS fbclient RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
