# Run by `cmake --install` (and CPack): writes the installed registry file,
# which names the prefix the files really go to, and makes the state and
# trace directories. Every directory it makes, and the registry file, get
# their mode explicitly, whatever the installing user's umask.
#
# Set before it runs: VYN_SOURCE_DIR, VYN_INSTALL_MODULE_DIR,
# VYN_INSTALL_SCHEMA_DIR (relative to the prefix).

include("${VYN_SOURCE_DIR}/cmake/VynInstallDirs.cmake")

set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(_prefix STREQUAL "/usr")
  set(_etc /etc)
  set(_var /var)
else()
  set(_etc "${_prefix}/etc")
  set(_var "${_prefix}/var")
endif()

set(VYN_REG_WHAT "the installation in ${_prefix}")
set(VYN_REG_PROVIDER "${_prefix}/${VYN_INSTALL_MODULE_DIR}/libVYN2VLAN.so")
set(VYN_REG_AGENT "${_prefix}/${VYN_INSTALL_MODULE_DIR}/VlanCore")
set(VYN_REG_SCHEMA "${_prefix}/${VYN_INSTALL_SCHEMA_DIR}/VYN2VLAN.mof")
set(VYN_REG_STATE "${_var}/lib/vyn2/vlans.json")
set(VYN_REG_TRACE_DIR "${_var}/log/vyn2")
set(VYN_REG_TRACE 00000000)
# An installation manages the machine's own 802.1Q interfaces.
set(VYN_REG_BACKEND linux)

set(_reg "$ENV{DESTDIR}${_etc}/vyn2/registry.reg")
message(STATUS "Installing: ${_reg}")
vyn_install_dir("$ENV{DESTDIR}${_etc}/vyn2")
configure_file("${VYN_SOURCE_DIR}/cli/registry.reg.in" "${_reg}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
vyn_install_dir("$ENV{DESTDIR}${_var}/lib/vyn2")
vyn_install_dir("$ENV{DESTDIR}${_var}/log/vyn2")
