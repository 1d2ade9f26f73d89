
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/platform/fep/osv1.cpp" "platform/fep/CMakeFiles/fep.dir/osv1.cpp.o" "gcc" "platform/fep/CMakeFiles/fep.dir/osv1.cpp.o.d"
  "/work/wt/issue5/platform/fep/trc1.cpp" "platform/fep/CMakeFiles/fep.dir/trc1.cpp.o" "gcc" "platform/fep/CMakeFiles/fep.dir/trc1.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
