file(REMOVE_RECURSE
  "CMakeFiles/fep.dir/osv1.cpp.o"
  "CMakeFiles/fep.dir/osv1.cpp.o.d"
  "CMakeFiles/fep.dir/trc1.cpp.o"
  "CMakeFiles/fep.dir/trc1.cpp.o.d"
  "libfep.a"
  "libfep.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/fep.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
