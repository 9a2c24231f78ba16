# What `cmake --install` puts where, in three components: the server, the
# client with its games, and the kit for game module authors. CPack makes a
# Debian package of each (cmake/QuorvilPackaging.cmake).
include(GNUInstallDirs)
set(QUORVIL_GAMES_DIR lib/quorvil/games)  # below the prefix; the launcher finds it from its own place

install(TARGETS QuorvilServer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
configure_file(packaging/quorvil-server.service.in ${CMAKE_BINARY_DIR}/packaging/quorvil-server.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvil-server.service
  DESTINATION lib/systemd/system COMPONENT server)
install(FILES packaging/quorvil-server.default RENAME quorvil-server
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default COMPONENT server)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvil-server COMPONENT server)

if(TARGET QuorvilClient)
  install(TARGETS QuorvilClient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  configure_file(packaging/quorvil-client.in ${CMAKE_BINARY_DIR}/packaging/quorvil-client @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/quorvil-client DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  install(FILES packaging/quorvil-client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  install(FILES packaging/quorvil-client.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
  install(FILES README.md docs/user-guide.md games/FourInARow/PROTOCOL.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvil-client COMPONENT client)
endif()
if(TARGET FourInARow)
  install(TARGETS FourInARow LIBRARY DESTINATION ${QUORVIL_GAMES_DIR} COMPONENT client)
endif()

install(FILES client/games/QuorvilGameModule.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvil COMPONENT dev)
install(FILES cmake/QuorvilGameModule.cmake packaging/QuorvilConfig.cmake
  DESTINATION ${CMAKE_INSTALL_DATADIR}/cmake/Quorvil COMPONENT dev)
install(FILES docs/game-modules.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvil-dev COMPONENT dev)
