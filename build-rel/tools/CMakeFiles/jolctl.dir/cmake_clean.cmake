file(REMOVE_RECURSE
  "CMakeFiles/jolctl.dir/jolctl.cpp.o"
  "CMakeFiles/jolctl.dir/jolctl.cpp.o.d"
  "jolctl"
  "jolctl.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/jolctl.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
