# Helpers shared by the folders' CMakeLists.

# zeb_add_tests(LIBS lib... [SHARDED name:count...]): one GoogleTest executable
# per *_test.cpp file in the calling folder, linked with the given libraries and
# registered with CTest. A long executable named under SHARDED runs as count
# CTest tests, each taking its share of the cases (GoogleTest's sharding), so
# that the shares run side by side and each stays within the time-out.
function(zeb_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;SHARDED" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set(shards 1)
    foreach(entry IN LISTS ARG_SHARDED)
      if(entry MATCHES "^${name}:([0-9]+)$")
        set(shards ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(shards EQUAL 1)
      add_test(NAME ${folder}.${name} COMMAND ${target})
      set_tests_properties(${folder}.${name} PROPERTIES LABELS ${folder} TIMEOUT 300)
    else()
      math(EXPR last "${shards} - 1")
      foreach(index RANGE ${last})
        add_test(NAME ${folder}.${name}.${index} COMMAND ${target})
        set_tests_properties(${folder}.${name}.${index} PROPERTIES LABELS ${folder} TIMEOUT 300
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      endforeach()
    endif()
  endforeach()
endfunction()
