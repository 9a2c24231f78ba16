file(REMOVE_RECURSE
  "CMakeFiles/quorvil_common.dir/ErrorTable.cpp.o"
  "CMakeFiles/quorvil_common.dir/ErrorTable.cpp.o.d"
  "CMakeFiles/quorvil_common.dir/LineTransport.cpp.o"
  "CMakeFiles/quorvil_common.dir/LineTransport.cpp.o.d"
  "CMakeFiles/quorvil_common.dir/LobbyProtocol.cpp.o"
  "CMakeFiles/quorvil_common.dir/LobbyProtocol.cpp.o.d"
  "CMakeFiles/quorvil_common.dir/Log.cpp.o"
  "CMakeFiles/quorvil_common.dir/Log.cpp.o.d"
  "CMakeFiles/quorvil_common.dir/Socket.cpp.o"
  "CMakeFiles/quorvil_common.dir/Socket.cpp.o.d"
  "CMakeFiles/quorvil_common.dir/StringRoutines.cpp.o"
  "CMakeFiles/quorvil_common.dir/StringRoutines.cpp.o.d"
  "libquorvil_common.a"
  "libquorvil_common.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quorvil_common.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
