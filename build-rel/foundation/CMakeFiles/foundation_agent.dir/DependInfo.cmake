
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/foundation/zeb_agent.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_agent.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_agent.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_agent_state.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_agent_state.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_agent_state.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_diagnostics.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_diagnostics.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_diagnostics.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_error.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_error.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_error.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_forward.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_forward.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_forward.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_log.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_log.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_log.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_startup.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_startup.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_startup.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_thread_pool.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_thread_pool.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_thread_pool.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_trace_file.cpp" "foundation/CMakeFiles/foundation_agent.dir/zeb_trace_file.cpp.o" "gcc" "foundation/CMakeFiles/foundation_agent.dir/zeb_trace_file.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/issue5/build-rel/platform/jol/CMakeFiles/jol.dir/DependInfo.cmake"
  "/work/wt/issue5/build-rel/platform/fep/CMakeFiles/fep.dir/DependInfo.cmake"
  "/work/wt/issue5/build-rel/platform/wyd/CMakeFiles/wyd.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
