# Tiny shared objects for loader tests. Each exports
# `const char* vyn_test_module_id(void)` returning ID.
#   vyn_add_test_module(<target> <output dir> <file name without .so> <id>)
set(VYN_TEST_MODULE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/tinymod.c)
function(vyn_add_test_module target dir name id)
  add_library(${target} MODULE ${VYN_TEST_MODULE_SOURCE})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  target_compile_definitions(${target} PRIVATE "VYN_TEST_MODULE_ID=\"${id}\"")
endfunction()
