# Debian packages, one per install component, with their dependencies found
# from the binaries by dpkg-shlibdeps:
#   tools/package.sh (the normal build, then cpack -G DEB in it)
set(CPACK_PACKAGE_NAME quorvil)
set(CPACK_PACKAGE_VENDOR "Quorvil")
set(CPACK_PACKAGE_CONTACT "Quorvil developers <quorvil@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find players on the network and play two-player games")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorvil-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Quorvil lobby server\n Keeps the list of connected players and tells every client who arrives,\n changes and leaves. Runs as the quorvil-server service on port 630.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/quorvil-server\n")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quorvil-client)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Quorvil desktop client, with the game Four in a Row\n Lists the players in a Quorvil lobby and the installed games, invites a\n player, and hands the connection to the game.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvil-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Kit for Quorvil game modules\n The contract header and the CMake function that builds a game module.")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS cmake)

include(CPack)
