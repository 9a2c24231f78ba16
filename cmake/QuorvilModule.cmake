# quorvil_add_module(NAME ALIAS [OBJECT] SOURCES... [DEPENDS targets...])
# Every folder of the source tree is one static library, made the same way.
# OBJECT makes an object library instead: its objects are all linked into
# every program that links it, needed or not (the memory report's malloc and
# operator new, which nothing calls by name).
function(quorvil_add_module name alias)
  cmake_parse_arguments(MODULE "OBJECT" "" "SOURCES;DEPENDS" ${ARGN})
  if(MODULE_OBJECT)
    add_library(${name} OBJECT ${MODULE_SOURCES})
  else()
    add_library(${name} STATIC ${MODULE_SOURCES})
  endif()
  add_library(Quorvil::${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${MODULE_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
