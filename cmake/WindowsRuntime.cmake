# What a Windows executable needs beside it, installed by `cmake --install`, natively as when
# cross-compiling:
#   - the Qt libraries and the Qt plugins the tool loads: the windows platform, the Vista style,
#     the GIF and ICO readers, the PostgreSQL and Firebird SQL drivers;
#   - every other DLL those import, found in Qt's folder, LUMEDA_RUNTIME_DIRS and, with MinGW,
#     its runtime and the cross build's prefix; but the DLLs of Windows itself
#     (cmake/windows-system-dlls.txt) and fbclient.dll, the Firebird client, which is not
#     looked for: it is the one of LUMEDA_CLIENT_LIBRARIES (scripts/windows-package.sh names
#     the one it builds), or else the server's Firebird installation's;
#   - the files of LUMEDA_CLIENT_LIBRARIES, as they are.
# Where Qt has its deployment tool (windeployqt, on Windows itself), it also runs, for what it
# adds (qt.conf, Qt's translations). Qt 6.4 has none when cross-compiling.

set(LUMEDA_RUNTIME_DIRS "" CACHE STRING
    "Further folders with DLLs the executable or the SQL drivers import (libarchive's, QtKeychain's, libpq's and theirs)")
set(LUMEDA_CLIENT_LIBRARIES "" CACHE STRING
    "DLLs installed beside the executable as they are, such as a fbclient.dll to ship with it")

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/windows-system-dlls.txt LUMEDA_WINDOWS_SYSTEM_DLLS
     REGEX "^[^#]")

# lumeda_windows_dll_folders(<variable>): the folders where the DLLs the programs import are
# looked for: Qt's, LUMEDA_RUNTIME_DIRS and, with MinGW, its runtime and the cross build's prefix.
function(lumeda_windows_dll_folders variable)
    get_target_property(qt_core Qt6::Core LOCATION)
    get_filename_component(qt_bin_dir "${qt_core}" DIRECTORY)
    set(folders ${qt_bin_dir} ${LUMEDA_RUNTIME_DIRS})
    if(MINGW)
        # MinGW's runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) and the libraries of
        # the cross build: beside the compiler's libgcc, in the sysroots' lib and bin folders,
        # or beside the compiler itself (as MSYS2 has them).
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(libgcc_dir "${libgcc}" DIRECTORY)
        get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
        list(APPEND folders ${libgcc_dir} ${compiler_dir})
        foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
            list(APPEND folders ${root}/bin ${root}/lib)
        endforeach()
    endif()
    list(REMOVE_DUPLICATES folders)
    set(${variable} ${folders} PARENT_SCOPE)
endfunction()

# lumeda_install_windows_runtime(<target>): installs the executable <target> with all that.
function(lumeda_install_windows_runtime target)
    install(TARGETS ${target} RUNTIME_DEPENDENCY_SET ${target}_runtime
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Folder, Qt module, plugin.
    set(plugins
        platforms Gui QWindowsIntegrationPlugin
        styles Widgets QWindowsVistaStylePlugin
        imageformats Gui QGifPlugin
        imageformats Gui QICOPlugin
        sqldrivers Sql QPSQLDriverPlugin
        sqldrivers Sql QIBaseDriverPlugin)
    while(plugins)
        list(POP_FRONT plugins folder module plugin)
        # A plugin built apart from its Qt (as the SQL drivers often are) is not loaded with
        # its module; its package lies beside the module's.
        if(NOT TARGET Qt6::${plugin})
            find_package(Qt6${plugin} CONFIG QUIET PATHS ${Qt6${module}_DIR}
                         NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        endif()
        if(NOT TARGET Qt6::${plugin})
            message(FATAL_ERROR "This Qt has no ${plugin}; build it from qtbase's sources "
                                "(src/plugins/sqldrivers for the SQL drivers)")
        endif()
        install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin}
            RUNTIME_DEPENDENCY_SET ${target}_runtime
            LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
    endwhile()

    # Qt's own libraries are named here rather than found: CMake looks for the DLLs an import
    # names in lower case, which on a case-sensitive file system misses Qt6Core.dll.
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Sql
        RUNTIME_DEPENDENCY_SET ${target}_runtime
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    # CMake matches DLL names in lower case, as Windows compares them.
    set(excluded "^qt6" "^api-ms-" "^ext-ms-" "^fbclient\\.dll$")
    foreach(dll IN LISTS LUMEDA_WINDOWS_SYSTEM_DLLS)
        string(TOLOWER "${dll}" dll)
        string(REPLACE "." "\\." dll "${dll}")
        list(APPEND excluded "^${dll}$")
    endforeach()
    lumeda_windows_dll_folders(search_dirs)
    if(CMAKE_CROSSCOMPILING)
        # Which kind of files these are cannot be told from the host.
        install(CODE "
            set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
            set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
            set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
    endif()
    install(RUNTIME_DEPENDENCY_SET ${target}_runtime
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        DIRECTORIES ${search_dirs}
        PRE_EXCLUDE_REGEXES ${excluded}
        POST_EXCLUDE_REGEXES "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")

    install(FILES ${LUMEDA_CLIENT_LIBRARIES} DESTINATION ${CMAKE_INSTALL_BINDIR})

    if(NOT CMAKE_CROSSCOMPILING)
        find_program(WINDEPLOYQT_EXECUTABLE windeployqt
                     HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
        if(TARGET Qt6::windeployqt OR WINDEPLOYQT_EXECUTABLE)
            qt_generate_deploy_app_script(TARGET ${target} FILENAME_VARIABLE deploy_script)
            install(SCRIPT ${deploy_script})
        endif()
    endif()
endfunction()
