# quorvil_add_game_module(NAME SOURCES... [LIBRARIES libraries...] [OUTPUT_DIRECTORY dir])
#
# Builds a QuorvilClient game module: the shared object NAME.so, loaded by the
# client from its working folder. Only the functions marked
# QUORVIL_GAME_EXPORT are visible outside it; QuorvilGameModule.h is on its
# include path. Sources may be C or C++.
# In the source tree the header is beside the client's games code; an
# installed kit's QuorvilConfig.cmake sets the installed place first.
if(NOT QUORVIL_GAME_MODULE_INCLUDE_DIR)
  set(QUORVIL_GAME_MODULE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../client/games CACHE INTERNAL
      "Where QuorvilGameModule.h is")
endif()

function(quorvil_add_game_module name)
  cmake_parse_arguments(GAME "" "OUTPUT_DIRECTORY" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${GAME_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${QUORVIL_GAME_MODULE_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${GAME_LIBRARIES})
  if(GAME_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${GAME_OUTPUT_DIRECTORY})
  endif()
endfunction()
