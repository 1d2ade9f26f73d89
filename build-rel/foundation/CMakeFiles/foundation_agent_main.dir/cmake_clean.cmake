file(REMOVE_RECURSE
  "CMakeFiles/foundation_agent_main.dir/zeb_entry.cpp.o"
  "CMakeFiles/foundation_agent_main.dir/zeb_entry.cpp.o.d"
  "libfoundation_agent_main.a"
  "libfoundation_agent_main.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/foundation_agent_main.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
