# Helpers shared by the folders' CMakeLists.

# zeb_add_tests(LIBS lib... [SHARDED name:count...] [SEPARATE name...]): one
# GoogleTest executable, FOLDER_tests, from the *_test.cpp files of the
# calling folder, linked with the given libraries; a file named under
# SEPARATE (one that supplies its own doubles of a library, say) builds an
# executable of its own, FOLDER_NAME. The caller adds its compile
# definitions and dependencies to these targets. Each source file stays a
# CTest test of its own, FOLDER.NAME, that runs its executable with a filter
# on the test suites the file defines: the files still run side by side,
# each in a process of its own. A suite belongs to one file (configuring
# stops otherwise), and FOLDER.every_case_runs fails when an executable
# holds a case that no file's filter selects. A long file named under
# SHARDED runs as count CTest tests, FOLDER.NAME.INDEX, each taking its
# share of the file's cases (GoogleTest's sharding), so that the shares run
# side by side and each stays within the time-out. A test all of whose cases
# skip themselves is reported as skipped.
function(zeb_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;SHARDED;SEPARATE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  # The filters come from the sources: a changed source configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tests})
  set(shared "")
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST ARG_SEPARATE)
      zeb_test_executable(${folder}_${name} "${src}" "${ARG_LIBS}" "${ARG_SHARDED}")
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  zeb_test_executable(${folder}_tests "${shared}" "${ARG_LIBS}" "${ARG_SHARDED}")
endfunction()

# The executable target from sources, with one CTest test per source and the
# check that every case of it runs.
function(zeb_test_executable target sources libs sharded)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_executable(${target} ${sources})
  # test_environment: the test process starts without the product's settings.
  target_link_libraries(${target} PRIVATE ${libs} testkit test_environment GTest::gtest
    GTest::gtest_main Threads::Threads)
  # A test whose every case was skipped (GTEST_SKIP) is reported skipped; one
  # with a failed case does not match.
  set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
  # Each test's cases, with the reasons of those skipped (scripts/test).
  set(results ${CMAKE_BINARY_DIR}/test-results)
  set(all_patterns "")
  set(claimed "")
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    file(STRINGS ${src} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z_0-9]+")
    set(patterns "")
    set(suites "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_0-9]+).*" "\\1" suite "${line}")
      if(NOT suite IN_LIST suites)
        list(APPEND suites ${suite})
        if(suite IN_LIST claimed)
          message(FATAL_ERROR "${src}: test suite ${suite} is defined in another file of ${target} too")
        endif()
        list(APPEND claimed ${suite})
        # Plain and fixture cases, parameterized instances, typed cases.
        list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
      endif()
    endforeach()
    if(NOT patterns)
      message(FATAL_ERROR "${src}: no test cases found")
    endif()
    list(APPEND all_patterns ${patterns})
    string(REPLACE ";" ":" filter "${patterns}")
    set(shards 1)
    foreach(entry IN LISTS sharded)
      if(entry MATCHES "^${name}:([0-9]+)$")
        set(shards ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(shards EQUAL 1)
      add_test(NAME ${folder}.${name} COMMAND ${target} --gtest_filter=${filter})
      set_tests_properties(${folder}.${name} PROPERTIES LABELS ${folder} TIMEOUT 300
        SKIP_REGULAR_EXPRESSION "${all_skipped}"
        ENVIRONMENT "ZEB_TEST_TIMEOUT=300;GTEST_OUTPUT=xml:${results}/${folder}.${name}.xml")
    else()
      math(EXPR last "${shards} - 1")
      foreach(index RANGE ${last})
        add_test(NAME ${folder}.${name}.${index} COMMAND ${target} --gtest_filter=${filter})
        set_tests_properties(${folder}.${name}.${index} PROPERTIES LABELS ${folder} TIMEOUT 300
          ENVIRONMENT "ZEB_TEST_TIMEOUT=300;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_OUTPUT=xml:${results}/${folder}.${name}.${index}.xml"
          SKIP_REGULAR_EXPRESSION "${all_skipped}")
      endforeach()
    endif()
  endforeach()
  if(target STREQUAL "${folder}_tests")
    set(check ${folder}.every_case_runs)
  else()
    string(REGEX REPLACE "^${folder}_" "" name ${target})
    set(check ${folder}.${name}.every_case_runs)
  endif()
  string(REPLACE ";" ":" unclaimed "-${all_patterns}")
  add_test(NAME ${check}
    COMMAND sh -c "out=$(\"$1\" --gtest_list_tests \"$2\") || exit 1; \
printf '%s\\n' \"$out\" | grep '^  ' && exit 1 || exit 0" sh $<TARGET_FILE:${target}>
      --gtest_filter=${unclaimed})
  set_tests_properties(${check} PROPERTIES LABELS ${folder} TIMEOUT 60)
endfunction()
