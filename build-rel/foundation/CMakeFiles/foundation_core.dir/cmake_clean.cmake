file(REMOVE_RECURSE
  "libfoundation_core.a"
  "libfoundation_core.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/foundation_core.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
