# Work-arounds for known compiler faults, each for the files that meet it.

# vyn_no_false_restrict(<source>...): g++ 12 at -O3 reports -Wrestrict inside
# std::string's _M_replace for "text" + std::string and replace() calls that
# cannot overlap (GCC bug 105329, still in 12.3). The warning is silenced for
# the named files of the calling directory only, and only for that compiler.
function(vyn_no_false_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
