# Finds ISA-L, which inflates large zip entries block by block: Debian's libisal-dev on Linux,
# the static library of scripts/windows-deps.sh when cross-compiling. Defines the imported
# target Isal::Isal.
find_path(Isal_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(Isal_LIBRARY NAMES isal isa-l)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Isal REQUIRED_VARS Isal_LIBRARY Isal_INCLUDE_DIR)

if(Isal_FOUND AND NOT TARGET Isal::Isal)
    add_library(Isal::Isal UNKNOWN IMPORTED)
    set_target_properties(Isal::Isal PROPERTIES
        IMPORTED_LOCATION "${Isal_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Isal_INCLUDE_DIR}")
endif()
mark_as_advanced(Isal_INCLUDE_DIR Isal_LIBRARY)
