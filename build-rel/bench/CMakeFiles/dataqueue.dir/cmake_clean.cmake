file(REMOVE_RECURSE
  "CMakeFiles/dataqueue.dir/dataqueue.cpp.o"
  "CMakeFiles/dataqueue.dir/dataqueue.cpp.o.d"
  "dataqueue"
  "dataqueue.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/dataqueue.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
