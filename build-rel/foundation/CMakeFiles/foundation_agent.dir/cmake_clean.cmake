file(REMOVE_RECURSE
  "CMakeFiles/foundation_agent.dir/zeb_agent.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_agent.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_agent_state.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_agent_state.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_diagnostics.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_diagnostics.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_error.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_error.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_forward.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_forward.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_log.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_log.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_startup.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_startup.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_thread_pool.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_thread_pool.cpp.o.d"
  "CMakeFiles/foundation_agent.dir/zeb_trace_file.cpp.o"
  "CMakeFiles/foundation_agent.dir/zeb_trace_file.cpp.o.d"
  "libfoundation_agent.a"
  "libfoundation_agent.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/foundation_agent.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
