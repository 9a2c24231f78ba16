
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/common/ErrorTable.cpp" "common/CMakeFiles/quorvil_common.dir/ErrorTable.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/ErrorTable.cpp.o.d"
  "/work/main/common/LineTransport.cpp" "common/CMakeFiles/quorvil_common.dir/LineTransport.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/LineTransport.cpp.o.d"
  "/work/main/common/LobbyProtocol.cpp" "common/CMakeFiles/quorvil_common.dir/LobbyProtocol.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/LobbyProtocol.cpp.o.d"
  "/work/main/common/Log.cpp" "common/CMakeFiles/quorvil_common.dir/Log.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/Log.cpp.o.d"
  "/work/main/common/Socket.cpp" "common/CMakeFiles/quorvil_common.dir/Socket.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/Socket.cpp.o.d"
  "/work/main/common/StringRoutines.cpp" "common/CMakeFiles/quorvil_common.dir/StringRoutines.cpp.o" "gcc" "common/CMakeFiles/quorvil_common.dir/StringRoutines.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
