# Installation layout and the Debian package.
#
#   bin/vyncim
#   <libdir>/vyn2/     the host library, the provider and the agent modules
#                      (lib/vyn2, or lib/<arch>/vyn2 when configured for /usr)
#   share/vyn2/        the schema
#   /etc/vyn2/registry.reg      names the installed modules (<prefix>/etc/...
#   /var/lib/vyn2/vlans.json    and <prefix>/var/... when the prefix is not /usr)
#   /var/log/vyn2/     the trace file, when tracing is switched on
#
# The registry file is written at install time (VynInstallConfig.cmake), so
# that it names the prefix the files really go to (cmake --install --prefix,
# or CPack's /usr). It selects the Linux backend: the installed vyncim
# manages the machine's own VLANs.

set(VYN_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vyn2)
set(VYN_INSTALL_SCHEMA_DIR ${CMAKE_INSTALL_DATADIR}/vyn2)

set(_vyn_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_vyn_program_mode ${_vyn_file_mode} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

# Modules whose folders install them too are simply installed twice, to the
# same place.
foreach(module Vyn2InstUtility VYN2VLAN VlanCore VlanCoreLinux vyncim_remote)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${VYN_INSTALL_MODULE_DIR} PERMISSIONS ${_vyn_program_mode})
  endif()
endforeach()
if(TARGET vyncim)
  install(TARGETS vyncim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} PERMISSIONS ${_vyn_program_mode})
endif()
install(FILES ${VYN_SCHEMA_DIR}/VYN2VLAN.mof DESTINATION ${VYN_INSTALL_SCHEMA_DIR} PERMISSIONS ${_vyn_file_mode})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vyn2vlan
        PERMISSIONS ${_vyn_file_mode} OPTIONAL)

install(CODE "
  set(VYN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(VYN_INSTALL_MODULE_DIR \"${VYN_INSTALL_MODULE_DIR}\")
  set(VYN_INSTALL_SCHEMA_DIR \"${VYN_INSTALL_SCHEMA_DIR}\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/VynInstallConfig.cmake)

# Debian package: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyn2vlan)
set(CPACK_PACKAGE_VENDOR "VYN2VLAN developers")
set(CPACK_PACKAGE_CONTACT "VYN2VLAN developers <vyn2vlan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "802.1Q VLAN management provider and the vyncim command line")
set(CPACK_PACKAGE_DESCRIPTION "Manages the machine's real IEEE 802.1Q VLANs: a provider module and its \
host that list, create, rename, renumber and delete the kernel's VLAN interfaces on the machine's \
Ethernet adapters and bonds (over rtnetlink), and read and change each VLAN's settings; vyncim is the \
command line for it. Changes need root. /etc/vyn2/registry.reg selects this Linux backend; its one \
value Backend switches to a demonstration inventory kept in a file instead.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The modules find each other through their RUNPATH; dpkg-shlibdeps is told
# where they are so that only outside libraries become dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/usr/${VYN_INSTALL_MODULE_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/conffiles ${CMAKE_SOURCE_DIR}/cmake/debian/postrm
    ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
