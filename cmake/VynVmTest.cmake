# Tests that need a kernel with 802.1Q VLANs: each runs one program under
# tests/vm/vm-run.sh (a network namespace where this kernel has VLANs, else a
# small qemu VM with Debian's kernel) and passes when the program does.
#
#   vyn_add_vm_test(NAME <test> TARGET <program target> [ARGS ...]
#                   [COPY <path>...] [ENV NAME=VALUE...] [TIMEOUT <s>]
#                   [MEMORY <MB>] [SMP <n>] [LABELS ...] [REBOOT])
#
# REBOOT runs the program in two boots with a folder carried from the first to
# the second (tests/vm/vm-reboot.sh); TIMEOUT bounds each boot.
#
# The kernel is fetched once per cache (VYN_VM_CACHE) by the fixture test
# "vm.kernel"; every VM test requires it. Included by each folder that adds
# such tests (the variables are per directory).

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
  cmake_parse_arguments(VT "REBOOT" "NAME;TARGET;TIMEOUT;MEMORY;SMP" "ARGS;COPY;ENV;LABELS" ${ARGN})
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
