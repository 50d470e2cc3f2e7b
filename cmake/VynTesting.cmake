# How the test, benchmark and fuzz folders add their folders and programs:
# one helper for each, each checking the naming rule of its kind.
#
#   tests/<folder>/  <folder>[_<what>]_test     agent_test, provider_vlan_e2e_test
#   bench/<folder>/  bench_<folder>[_<what>]    bench_host_parsers
#   fuzz/<folder>/   fuzz_<folder>_<what>       fuzz_host_wql (its CTest test has that name too)
#
# A GoogleTest case is a CTest test named Suite.Case, whatever its program;
# the tests that run a script or a program under the VM rig are named
# <folder>.<what>.

# vyn_add_subdirectories(<folder>...): adds the folders in the order given. A
# folder here with a CMakeLists.txt that is not listed stops the
# configuration, so that a new folder is never silently left out.
function(vyn_add_subdirectories)
  file(GLOB _found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file IN LISTS _found)
    get_filename_component(dir ${file} DIRECTORY)
    if(NOT dir IN_LIST ARGN)
      file(RELATIVE_PATH _here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${_here}/${dir} has a CMakeLists.txt but is not in the vyn_add_subdirectories() "
                          "list of ${_here}/CMakeLists.txt")
    endif()
  endforeach()
  foreach(dir IN LISTS ARGN)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# The arguments every program helper takes, parsed into _P_*.
set(_VYN_PROGRAM_LISTS SOURCES LIBRARIES DEFINITIONS INCLUDES DEPENDS)

# Makes the executable from the parsed _P_* of the caller, once its name
# matches <pattern> (the rule above for this kind of program; FOLDER stands
# for the calling folder's name).
macro(_vyn_program target pattern rule)
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(REPLACE "FOLDER" "${_folder}" _pattern "${pattern}")
  if(NOT "${target}" MATCHES "${_pattern}")
    file(RELATIVE_PATH _here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    message(FATAL_ERROR "${_here}: target ${target} is not named ${rule} (cmake/VynTesting.cmake)")
  endif()
  add_executable(${target} ${_P_SOURCES})
  target_link_libraries(${target} PRIVATE ${_P_LIBRARIES})
  if(_P_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${_P_DEFINITIONS})
  endif()
  if(_P_INCLUDES)
    target_include_directories(${target} PRIVATE ${_P_INCLUDES})
  endif()
  if(_P_DEPENDS)
    add_dependencies(${target} ${_P_DEPENDS})
  endif()
endmacro()

# vyn_add_test(<target> SOURCES <file>... [LIBRARIES <lib>...]
#              [DEFINITIONS <def>...] [INCLUDES <dir>...] [DEPENDS <target>...]
#              [ENVIRONMENT <NAME=value>...] [OWN_MAIN])
# A GoogleTest program of the calling tests/ folder, each case a CTest test
# (run with ENVIRONMENT). DEPENDS names what the tests load at run time. It
# links GoogleTest's main, or with OWN_MAIN GoogleTest alone (a main among
# SOURCES).
function(vyn_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 _P "OWN_MAIN" "" "${_VYN_PROGRAM_LISTS};ENVIRONMENT")
  _vyn_program(${target} "^FOLDER(_[a-z0-9]+)*_test$" "<folder>[_<what>]_test")
  if(_P_OWN_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  set(_properties)
  if(_P_ENVIRONMENT)
    set(_properties PROPERTIES ENVIRONMENT "${_P_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${_properties})
endfunction()

# vyn_add_benchmark(<target> SOURCES <file>... [LIBRARIES ...] [DEFINITIONS ...]
#                   [INCLUDES ...] [DEPENDS ...])
# A Google Benchmark program of the calling bench/ folder.
function(vyn_add_benchmark target)
  cmake_parse_arguments(PARSE_ARGV 1 _P "" "" "${_VYN_PROGRAM_LISTS}")
  _vyn_program(${target} "^bench_FOLDER(_[a-z0-9]+)*$" "bench_<folder>[_<what>]")
  target_link_libraries(${target} PRIVATE benchmark::benchmark)
endfunction()

# vyn_add_fuzz_target(<target> SOURCES <file>... SECONDS <s> [CORPUS <dir>...]
#                     [LIBRARIES ...] [DEFINITIONS ...] [INCLUDES ...] [DEPENDS ...])
# A libFuzzer program of the calling fuzz/ folder (with the address and
# undefined-behaviour sanitizers), and its bounded run as the CTest test of
# the same name, labelled fuzz. New inputs go to the build tree; the seed
# directories (CORPUS) stay as they are.
function(vyn_add_fuzz_target target)
  cmake_parse_arguments(PARSE_ARGV 1 _P "" "SECONDS" "${_VYN_PROGRAM_LISTS};CORPUS")
  if(NOT _P_SECONDS)
    message(FATAL_ERROR "vyn_add_fuzz_target(${target}): SECONDS bounds its run")
  endif()
  _vyn_program(${target} "^fuzz_FOLDER(_[a-z0-9]+)+$" "fuzz_<folder>_<what>")
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_${target})
  file(MAKE_DIRECTORY ${_corpus})
  add_test(NAME ${target}
           COMMAND ${target} -max_total_time=${_P_SECONDS} -rss_limit_mb=2048 -timeout=10 ${_corpus} ${_P_CORPUS})
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# vyn_add_test_module(<target> <output dir> <file name without .so> <id>): a
# tiny shared object for the loader's tests that exports
# `const char* vyn_test_module_id(void)` returning <id>.
function(vyn_add_test_module target dir name id)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/tests/support/tinymod.c)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  target_compile_definitions(${target} PRIVATE "VYN_TEST_MODULE_ID=\"${id}\"")
endfunction()

# Tests that need a kernel with 802.1Q VLANs: each runs one program under
# tests/vm/vm-run.sh (a network namespace where this kernel has VLANs, else a
# small qemu VM with Debian's kernel) and passes when the program does.
#
#   vyn_add_vm_test(NAME <test> TARGET <program> [SOURCES <file>... [LIBRARIES ...]
#                   [DEFINITIONS ...] [INCLUDES ...] [DEPENDS ...]] [ARGS ...]
#                   [COPY <path>...] [ENV NAME=VALUE...] [TIMEOUT <s>]
#                   [MEMORY <MB>] [SMP <n>] [LABELS ...])
#
# With SOURCES the GoogleTest program TARGET is made here (named as a test
# program of the folder); without, it is one made before. The program is
# built whether or not the VM tests run. The kernel is fetched once per cache
# (VYN_VM_CACHE) by the fixture test "vm.kernel"; every VM test requires it.

option(VYN_VM_TESTS "Run the 802.1Q tests on a real kernel (qemu or a network namespace)" ON)
set(VYN_VM_CACHE "$ENV{VYN_VM_CACHE}" CACHE PATH "Where the VM tests keep Debian's kernel")
if(NOT VYN_VM_CACHE)
  set(VYN_VM_CACHE "${CMAKE_BINARY_DIR}/vm-cache" CACHE PATH "Where the VM tests keep Debian's kernel" FORCE)
endif()
set(VYN_VM_RUN ${CMAKE_SOURCE_DIR}/tests/vm/vm-run.sh)
set(VYN_VM_KERNEL ${CMAKE_SOURCE_DIR}/tests/vm/vm-kernel.sh)
set(VYN_VM_REBOOT ${CMAKE_SOURCE_DIR}/tests/vm/vm-reboot.sh)

if(VYN_VM_TESTS)
  find_program(VYN_QEMU qemu-system-x86_64)
  find_program(VYN_BUSYBOX busybox)
  if(NOT VYN_QEMU OR NOT VYN_BUSYBOX)
    message(STATUS "VM tests off: qemu-system-x86_64 or busybox not found (packages qemu-system-x86, busybox-static)")
    set(VYN_VM_TESTS OFF)
  endif()
endif()

function(vyn_add_vm_test)
  cmake_parse_arguments(PARSE_ARGV 0 VT "REBOOT" "NAME;TARGET;TIMEOUT;MEMORY;SMP"
                        "ARGS;COPY;ENV;LABELS;${_VYN_PROGRAM_LISTS}")
  if(VT_SOURCES)
    foreach(list IN LISTS _VYN_PROGRAM_LISTS)
      set(_P_${list} ${VT_${list}})
    endforeach()
    _vyn_program(${VT_TARGET} "^FOLDER(_[a-z0-9]+)*_test$" "<folder>[_<what>]_test")
    target_link_libraries(${VT_TARGET} PRIVATE GTest::gtest_main)
  endif()
  if(NOT VYN_VM_TESTS)
    return()
  endif()
  if(NOT VT_TIMEOUT)
    set(VT_TIMEOUT 240)
  endif()
  if(NOT VT_MEMORY)
    set(VT_MEMORY 1024)
  endif()
  if(NOT VT_SMP)
    set(VT_SMP 1)
  endif()
  get_property(have_fixture GLOBAL PROPERTY VYN_VM_KERNEL_FIXTURE)
  if(NOT have_fixture)
    set_property(GLOBAL PROPERTY VYN_VM_KERNEL_FIXTURE ON)
    add_test(NAME vm.kernel COMMAND ${VYN_VM_KERNEL} ${VYN_VM_CACHE})
    set_tests_properties(vm.kernel PROPERTIES FIXTURES_SETUP vm_kernel LABELS vm TIMEOUT 600)
  endif()
  set(opts --cache ${VYN_VM_CACHE} --timeout ${VT_TIMEOUT} --memory ${VT_MEMORY} --smp ${VT_SMP})
  foreach(c ${VT_COPY})
    list(APPEND opts --copy ${c})
  endforeach()
  foreach(e ${VT_ENV})
    list(APPEND opts --env ${e})
  endforeach()
  # REBOOT: two boots with a folder carried from the first to the second
  # (tests/vm/vm-reboot.sh); TIMEOUT bounds each boot.
  set(runner ${VYN_VM_RUN})
  set(boots 1)
  if(VT_REBOOT)
    set(runner ${VYN_VM_REBOOT})
    set(boots 2)
  endif()
  add_test(NAME ${VT_NAME} COMMAND ${runner} ${opts} -- $<TARGET_FILE:${VT_TARGET}> ${VT_ARGS})
  math(EXPR ctest_timeout "(${VT_TIMEOUT} + 30) * ${boots}")
  set_tests_properties(${VT_NAME} PROPERTIES
    FIXTURES_REQUIRED vm_kernel
    LABELS "vm;${VT_LABELS}"
    TIMEOUT ${ctest_timeout}
    FAIL_REGULAR_EXPRESSION "VYN-VM-RESULT: FAIL")
endfunction()
