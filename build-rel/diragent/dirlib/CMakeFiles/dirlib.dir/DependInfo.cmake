
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/diragent/dirlib/wytdsatt.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsatt.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsatt.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsb64.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsb64.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsb64.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdscmp.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdscmp.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdscmp.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdselm.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdselm.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdselm.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsent.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsent.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsent.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsexc.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsexc.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsexc.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsffn.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsffn.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsffn.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsflt.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsflt.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsflt.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsint.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsint.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsint.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsldf.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsldf.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsldf.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdslst.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdslst.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdslst.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsmod.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsmod.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsmod.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdsres.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsres.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdsres.cpp.o.d"
  "/work/wt/issue5/diragent/dirlib/wytdssrs.cpp" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdssrs.cpp.o" "gcc" "diragent/dirlib/CMakeFiles/dirlib.dir/wytdssrs.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
