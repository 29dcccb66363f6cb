# Warnings and sanitizers for every target of the project.
if(MSVC)
    add_compile_options(/W4 /utf-8 /permissive-)
    if(LUMEDA_WERROR)
        add_compile_options(/WX)
    endif()
else()
    add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
                        -Wcast-qual -Wformat=2 -Wimplicit-fallthrough)
    if(LUMEDA_WERROR)
        add_compile_options(-Werror)
    endif()
    if(LUMEDA_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                            -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    endif()
    # The same sources give the same bytes wherever they are built: no folder of the build in
    # the code (__FILE__ of the assertions) and, in Windows programs, no link time in the PE
    # header. The build folder, often inside the sources, is named last so that it wins.
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                        -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
    if(MINGW)
        add_link_options(-Wl,--no-insert-timestamp)
    endif()
    # Everything a fuzz target runs is instrumented for coverage; the fuzz targets themselves
    # link libFuzzer.
    if(LUMEDA_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            message(FATAL_ERROR "LUMEDA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
        endif()
        add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                            -fno-sanitize-recover=all)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()

# rcc's format 1 keeps no modification times of the resources' files, which a checkout sets
# anew: the same sources give the same resources.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

# Qt: no implicit conversions from char strings, so every text states its encoding.
add_compile_definitions(QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
                        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER)
