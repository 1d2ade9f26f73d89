
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/platform/wyd/dir_dn.cpp" "platform/wyd/CMakeFiles/wyd.dir/dir_dn.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/dir_dn.cpp.o.d"
  "/work/wt/issue5/platform/wyd/dir_filter.cpp" "platform/wyd/CMakeFiles/wyd.dir/dir_filter.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/dir_filter.cpp.o.d"
  "/work/wt/issue5/platform/wyd/dir_password.cpp" "platform/wyd/CMakeFiles/wyd.dir/dir_password.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/dir_password.cpp.o.d"
  "/work/wt/issue5/platform/wyd/dir_record.cpp" "platform/wyd/CMakeFiles/wyd.dir/dir_record.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/dir_record.cpp.o.d"
  "/work/wt/issue5/platform/wyd/dir_url.cpp" "platform/wyd/CMakeFiles/wyd.dir/dir_url.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/dir_url.cpp.o.d"
  "/work/wt/issue5/platform/wyd/format_args.cpp" "platform/wyd/CMakeFiles/wyd.dir/format_args.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/format_args.cpp.o.d"
  "/work/wt/issue5/platform/wyd/ldif_content.cpp" "platform/wyd/CMakeFiles/wyd.dir/ldif_content.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/ldif_content.cpp.o.d"
  "/work/wt/issue5/platform/wyd/ldif_store.cpp" "platform/wyd/CMakeFiles/wyd.dir/ldif_store.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/ldif_store.cpp.o.d"
  "/work/wt/issue5/platform/wyd/ldif_text.cpp" "platform/wyd/CMakeFiles/wyd.dir/ldif_text.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/ldif_text.cpp.o.d"
  "/work/wt/issue5/platform/wyd/wyd_dir.cpp" "platform/wyd/CMakeFiles/wyd.dir/wyd_dir.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/wyd_dir.cpp.o.d"
  "/work/wt/issue5/platform/wyd/wyd_dir_record.cpp" "platform/wyd/CMakeFiles/wyd.dir/wyd_dir_record.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/wyd_dir_record.cpp.o.d"
  "/work/wt/issue5/platform/wyd/wyd_entries.cpp" "platform/wyd/CMakeFiles/wyd.dir/wyd_entries.cpp.o" "gcc" "platform/wyd/CMakeFiles/wyd.dir/wyd_entries.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
