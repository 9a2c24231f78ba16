# Debian packages, one per install component, with their dependencies found
# from the binaries by dpkg-shlibdeps, stripped, with the debugging
# information in -dbgsym packages beside them:
#   tools/package.sh (the normal build, then cpack -G DEB in it)
# They install under /usr and /etc whatever prefix the build was configured
# with (the unit and the defaults file follow at install time).
set(CPACK_PACKAGE_NAME quorvil)
set(CPACK_PACKAGE_VENDOR "Quorvil")
set(CPACK_PACKAGE_CONTACT "Quorvil developers <quorvil@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is its package's summary.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorvil-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "lobby server where Quorvil players find each other
QuorvilServer keeps the list of the players connected to a Quorvil lobby
and tells every client who arrives, changes and leaves, so that players on
a network can find each other and invite one another to two-player games.
The games run directly between the players' computers.
.
This package runs the lobby as the quorvil-server service on port 630, as
a user of its own with only the right to bind that port.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/default/quorvil-server\n")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quorvil-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "desktop client for Quorvil game lobbies, with Four in a Row
QuorvilClient shows the players in a Quorvil lobby and the games installed
beside it, invites a player to a game and answers the other players'
invitations. Once an invitation is accepted, the game runs on a direct
connection between the two players' computers.
.
Four in a Row comes with it; more games can be added as game modules.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvil-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_DESCRIPTION "kit for writing Quorvil game modules
Game modules are the games that the Quorvil client offers and starts. This
package holds the C header of their contract with the client and the CMake
package that builds one: find_package(Quorvil) gives
quorvil_add_game_module().")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS cmake)

include(CPack)
