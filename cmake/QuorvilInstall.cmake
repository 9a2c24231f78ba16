# What `cmake --install` puts where, in three components: the server, the
# client with its games, and the kit for game module authors. CPack makes a
# Debian package of each (cmake/QuorvilPackaging.cmake).
include(GNUInstallDirs)
set(QUORVIL_GAMES_DIR lib/quorvil/games)  # below the prefix; the launcher finds it from its own place

# Every package's copyright file and changelog, and the manual pages,
# compressed as Debian wants them (gzip -9n: no name, no time stamp).
set(_quorvil_gzipped)
function(quorvil_gzip source output)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${output}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source} > ${CMAKE_BINARY_DIR}/packaging/${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  set(_quorvil_gzipped ${_quorvil_gzipped} ${CMAKE_BINARY_DIR}/packaging/${output} PARENT_SCOPE)
endfunction()
quorvil_gzip(packaging/changelog changelog.gz)
foreach(page QuorvilServer.1 QuorvilClient.1 quorvil-client.1)
  quorvil_gzip(packaging/man/${page} ${page}.gz)
endforeach()
add_custom_target(quorvil_packaging_files ALL DEPENDS ${_quorvil_gzipped})
foreach(component server client dev)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvil-${component} COMPONENT ${component})
endforeach()

install(TARGETS QuorvilServer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QuorvilServer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
# The unit and the service's defaults file name the paths of the prefix being
# installed to, known only then: /usr and /etc for the packages.
install(CODE "
  set(QUORVIL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(QUORVIL_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/QuorvilInstallService.cmake\")" COMPONENT server)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvil-server COMPONENT server)

if(TARGET QuorvilClient)
  install(TARGETS QuorvilClient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  configure_file(packaging/quorvil-client.in ${CMAKE_BINARY_DIR}/packaging/quorvil-client @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/quorvil-client DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/QuorvilClient.1.gz ${CMAKE_BINARY_DIR}/packaging/quorvil-client.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
  install(FILES packaging/quorvil-client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  install(FILES packaging/org.example.quorvil.QuorvilClient.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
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
