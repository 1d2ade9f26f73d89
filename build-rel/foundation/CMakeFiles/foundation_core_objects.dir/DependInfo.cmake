
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/foundation/zeb_anchor.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_anchor.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_anchor.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_common_area.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_common_area.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_common_area.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_data_queue.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_data_queue.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_data_queue.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_dq_reader.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_reader.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_reader.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_dq_ring.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_ring.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_ring.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_dq_writer.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_writer.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_dq_writer.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_event.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_event.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_event.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_exec.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_exec.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_exec.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_gleen.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_gleen.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_gleen.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_key.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_key.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_key.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_list.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_list.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_list.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_lock.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_lock.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_lock.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_mutex.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_mutex.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_mutex.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_notify.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_notify.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_notify.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_platform.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_platform.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_platform.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_proc.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_proc.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_proc.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_process_start.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_process_start.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_process_start.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_record_trace.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_record_trace.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_record_trace.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_semaphore.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_semaphore.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_semaphore.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_shm.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_shm.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_shm.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_single_user_item.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_single_user_item.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_single_user_item.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_text.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_text.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_text.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_theme.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_theme.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_theme.cpp.o.d"
  "/work/wt/issue5/foundation/zeb_time.cpp" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_time.cpp.o" "gcc" "foundation/CMakeFiles/foundation_core_objects.dir/zeb_time.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
