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
# The registry file is written at install time, so that it names the prefix
# the files really go to (cmake --install --prefix, or CPack's /usr).

set(VYN_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vyn2)
set(VYN_INSTALL_SCHEMA_DIR ${CMAKE_INSTALL_DATADIR}/vyn2)

# Modules whose folders install them too are simply installed twice, to the
# same place.
foreach(module Vyn2InstUtility VYN2VLAN VlanCore)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${VYN_INSTALL_MODULE_DIR})
  endif()
endforeach()
if(TARGET vyncim)
  install(TARGETS vyncim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${VYN_SCHEMA_DIR}/VYN2VLAN.mof DESTINATION ${VYN_INSTALL_SCHEMA_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vyn2vlan OPTIONAL)

install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(_prefix STREQUAL \"/usr\")
    set(_etc /etc)
    set(_var /var)
  else()
    set(_etc \"\${_prefix}/etc\")
    set(_var \"\${_prefix}/var\")
  endif()
  set(VYN_REG_WHAT \"the installation in \${_prefix}\")
  set(VYN_REG_PROVIDER \"\${_prefix}/${VYN_INSTALL_MODULE_DIR}/libVYN2VLAN.so\")
  set(VYN_REG_AGENT \"\${_prefix}/${VYN_INSTALL_MODULE_DIR}/VlanCore\")
  set(VYN_REG_SCHEMA \"\${_prefix}/${VYN_INSTALL_SCHEMA_DIR}/VYN2VLAN.mof\")
  set(VYN_REG_STATE \"\${_var}/lib/vyn2/vlans.json\")
  set(VYN_REG_TRACE_DIR \"\${_var}/log/vyn2\")
  set(VYN_REG_TRACE 00000000)
  set(_reg \"\$ENV{DESTDIR}\${_etc}/vyn2/registry.reg\")
  message(STATUS \"Installing: \${_reg}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cli/registry.reg.in\" \"\${_reg}\" @ONLY)
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_var}/lib/vyn2\" \"\$ENV{DESTDIR}\${_var}/log/vyn2\")
")

# Debian package: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyn2vlan)
set(CPACK_PACKAGE_VENDOR "VYN2VLAN developers")
set(CPACK_PACKAGE_CONTACT "VYN2VLAN developers <vyn2vlan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "802.1Q VLAN management provider and the vyncim command line")
set(CPACK_PACKAGE_DESCRIPTION "A provider module and its host that list, create, change and delete the IEEE \
802.1Q VLANs on the machine's Ethernet adapters and teams, and read and change each VLAN's settings; \
vyncim is the command line for it.")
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
