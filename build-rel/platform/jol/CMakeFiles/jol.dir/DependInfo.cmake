
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/issue5/platform/jol/automation.cpp" "platform/jol/CMakeFiles/jol.dir/automation.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/automation.cpp.o.d"
  "/work/wt/issue5/platform/jol/control_commands.cpp" "platform/jol/CMakeFiles/jol.dir/control_commands.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/control_commands.cpp.o.d"
  "/work/wt/issue5/platform/jol/control_protocol.cpp" "platform/jol/CMakeFiles/jol.dir/control_protocol.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/control_protocol.cpp.o.d"
  "/work/wt/issue5/platform/jol/control_server.cpp" "platform/jol/CMakeFiles/jol.dir/control_server.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/control_server.cpp.o.d"
  "/work/wt/issue5/platform/jol/exf1.cpp" "platform/jol/CMakeFiles/jol.dir/exf1.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/exf1.cpp.o.d"
  "/work/wt/issue5/platform/jol/filter.cpp" "platform/jol/CMakeFiles/jol.dir/filter.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/filter.cpp.o.d"
  "/work/wt/issue5/platform/jol/jol_settings.cpp" "platform/jol/CMakeFiles/jol.dir/jol_settings.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/jol_settings.cpp.o.d"
  "/work/wt/issue5/platform/jol/qnra_timer.cpp" "platform/jol/CMakeFiles/jol.dir/qnra_timer.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/qnra_timer.cpp.o.d"
  "/work/wt/issue5/platform/jol/qnuvo.cpp" "platform/jol/CMakeFiles/jol.dir/qnuvo.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/qnuvo.cpp.o.d"
  "/work/wt/issue5/platform/jol/request_detail.cpp" "platform/jol/CMakeFiles/jol.dir/request_detail.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/request_detail.cpp.o.d"
  "/work/wt/issue5/platform/jol/request_driver.cpp" "platform/jol/CMakeFiles/jol.dir/request_driver.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/request_driver.cpp.o.d"
  "/work/wt/issue5/platform/jol/requests.cpp" "platform/jol/CMakeFiles/jol.dir/requests.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/requests.cpp.o.d"
  "/work/wt/issue5/platform/jol/row_buffer.cpp" "platform/jol/CMakeFiles/jol.dir/row_buffer.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/row_buffer.cpp.o.d"
  "/work/wt/issue5/platform/jol/table_info.cpp" "platform/jol/CMakeFiles/jol.dir/table_info.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/table_info.cpp.o.d"
  "/work/wt/issue5/platform/jol/table_manager.cpp" "platform/jol/CMakeFiles/jol.dir/table_manager.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/table_manager.cpp.o.d"
  "/work/wt/issue5/platform/jol/uvo_identity.cpp" "platform/jol/CMakeFiles/jol.dir/uvo_identity.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/uvo_identity.cpp.o.d"
  "/work/wt/issue5/platform/jol/uvo_log.cpp" "platform/jol/CMakeFiles/jol.dir/uvo_log.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/uvo_log.cpp.o.d"
  "/work/wt/issue5/platform/jol/uvo_main.cpp" "platform/jol/CMakeFiles/jol.dir/uvo_main.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/uvo_main.cpp.o.d"
  "/work/wt/issue5/platform/jol/uvo_subnode.cpp" "platform/jol/CMakeFiles/jol.dir/uvo_subnode.cpp.o" "gcc" "platform/jol/CMakeFiles/jol.dir/uvo_subnode.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
