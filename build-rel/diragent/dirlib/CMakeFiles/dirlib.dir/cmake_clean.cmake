file(REMOVE_RECURSE
  "CMakeFiles/dirlib.dir/wytdsatt.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsatt.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsb64.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsb64.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdscmp.cpp.o"
  "CMakeFiles/dirlib.dir/wytdscmp.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdselm.cpp.o"
  "CMakeFiles/dirlib.dir/wytdselm.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsent.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsent.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsexc.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsexc.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsffn.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsffn.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsflt.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsflt.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsint.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsint.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsldf.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsldf.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdslst.cpp.o"
  "CMakeFiles/dirlib.dir/wytdslst.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsmod.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsmod.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdsres.cpp.o"
  "CMakeFiles/dirlib.dir/wytdsres.cpp.o.d"
  "CMakeFiles/dirlib.dir/wytdssrs.cpp.o"
  "CMakeFiles/dirlib.dir/wytdssrs.cpp.o.d"
  "libdirlib.a"
  "libdirlib.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/dirlib.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
