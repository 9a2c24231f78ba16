# Quorvil's kit for game modules: find_package(Quorvil) gives
# quorvil_add_game_module() and the contract header QuorvilGameModule.h.
get_filename_component(_quorvil_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(QUORVIL_GAME_MODULE_INCLUDE_DIR "${_quorvil_prefix}/include/quorvil" CACHE INTERNAL "Where QuorvilGameModule.h is")
include("${CMAKE_CURRENT_LIST_DIR}/QuorvilGameModule.cmake")
unset(_quorvil_prefix)
