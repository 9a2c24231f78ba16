# Run by `cmake --install` (and so by CPack) for the server component: makes
# the service unit for the prefix being installed to and installs it with
# the service's defaults file. The configuration belongs in /etc for /usr,
# the packages' prefix, and in <prefix>/etc for any other, as GNUInstallDirs
# has it. Needs QUORVIL_SOURCE_DIR and QUORVIL_BINARY_DIR.
set(QUORVIL_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(QUORVIL_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/quorvil-server")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUORVIL_SYSCONFDIR /etc)
else()
  set(QUORVIL_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
configure_file("${QUORVIL_SOURCE_DIR}/packaging/quorvil-server.service.in"
  "${QUORVIL_BINARY_DIR}/packaging/quorvil-server.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  FILES "${QUORVIL_BINARY_DIR}/packaging/quorvil-server.service")
file(INSTALL DESTINATION "${QUORVIL_SYSCONFDIR}/default" TYPE FILE RENAME quorvil-server
  FILES "${QUORVIL_SOURCE_DIR}/packaging/quorvil-server.default")
