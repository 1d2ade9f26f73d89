# Builds the include order check on a copy of the fixture and compares the
# faults that it names with the table below: every include that breaks the
# fixture's map is named with the file that includes, in every spelling that
# the compiler takes and in every file that it reads as C++, under the
# conditions that the build's compile of an object meets (a build without
# assertions), and none that keeps to the map. Then a file changes and the check sees the change; and
# the check refuses maps that it cannot follow.
# Run with cmake -P: FIXTURE the fixture's folder, PROJECT the check's own
# build, CHECK the check, GENERATOR, MAKE_PROGRAM and COMPILER those of the
# build, WORK a folder for the copy, its build and the maps made here.
cmake_minimum_required(VERSION 3.20)

set(expected
  "stray/: a folder of the build that the map lacks"
  "foundation/loose.h: lies in no folder of the map"
  "agent/stray_use.h: includes stray/stray.h, which lies in no folder of the map"
  "foundation/base/unnamed.h:3: error"
  # The next layer, and a layer two above, in every spelling of an include.
  "foundation/base/angle.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/spaced.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/indented.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/indented.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/computed.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/digraph.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/include_next.h: includes agent/agent.h: foundation/base may not include agent"
  "foundation/base/import.h: includes agent/agent.h: foundation/base may not include agent"
  "foundation/base/spliced.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/commented.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/lone_cr.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/process/relative.cpp: includes foundation/sysv/sysv.h: foundation/process may not include foundation/sysv"
  "foundation/base/deep/nested.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/table.inc: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/rows.def: includes agent/agent.h: foundation/base may not include agent"
  "foundation/base/twice.h: includes agent/agent.h: foundation/base may not include agent"
  # Files that the compiler reads as C++ by their names.
  "foundation/process/upper.C: includes foundation/sysv/sysv.h: foundation/process may not include foundation/sysv"
  "foundation/process/plus.c++: includes foundation/sysv/sysv.h: foundation/process may not include foundation/sysv"
  "foundation/process/upper.CPP: includes foundation/sysv/sysv.h: foundation/process may not include foundation/sysv"
  # The folders above the foundation, and those of the tests and benchmarks.
  "foundation/sysv/agent_use.hpp: includes agent/agent.h: foundation/sysv may not include agent"
  "foundation/sysv/elements_use.cc: includes elements/elements.h: foundation/sysv may not include elements"
  "foundation/sysv/kit_use.ipp: includes testkit/kit.h: foundation/sysv may not include testkit"
  "agent/bench_use.cpp: includes bench/bench.h: agent may not include bench"
  "elements/tests_use.h: includes tests/support.h: elements may not include tests"
  "bench/tests_use.cpp: includes tests/support.h: bench may not include tests"
  # Includes that hang on a condition, which only the build's compile of an
  # object sees: without assertions, on the GNU C library (which the C
  # library's headers say), where the standard headers are.
  "foundation/base/if_ndebug.h: includes foundation/process/process.h: foundation/base may not include foundation/process"
  "foundation/base/if_glibc.h: includes foundation/sysv/sysv.h: foundation/base may not include foundation/sysv"
  "foundation/base/if_has_include.h: includes agent/agent.h: foundation/base may not include agent"
  "tests/if_ndebug_test.cpp: includes bench/bench.h: tests may not include bench"
  "tests/if_glibc_test.cpp: includes bench/bench.h: tests may not include bench"
  "tests/if_has_include_test.cpp: includes bench/bench.h: tests may not include bench")

set(fixture ${WORK}/fixture)

# Runs the check with the map ${map} on the lists that the build made.
function(run_check map status_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DMAP=${map}
      -DLISTS=${WORK}/build/include_order/lists.txt -DOBJECTS=${WORK}/build -P ${CHECK}
    RESULT_VARIABLE status ERROR_VARIABLE output)
  set(${status_var} ${status} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# Builds the check: fails unless the build fails on the check, which names
# the faults of the table ${table}, one a line before its closing error. A
# fault that quotes the compiler's error is compared by its file and line.
function(expect_faults table)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(status EQUAL 0 OR NOT log MATCHES "Faults against the map")
    message(FATAL_ERROR "The build did not fail on the check:\n${log}")
  endif()
  run_check(${fixture}/include_map.txt status output)
  string(FIND "${output}" "CMake Error" end)
  string(SUBSTRING "${output}" 0 ${end} named)
  string(REPLACE "\n" ";" named "${named}")
  list(REMOVE_ITEM named "")
  list(TRANSFORM named REPLACE "^([^:]+:[0-9]+):[0-9]+: (fatal )?error: .*$" "\\1: error")
  set(missing ${${table}})
  list(REMOVE_ITEM missing ${named})
  set(unexpected ${named})
  list(REMOVE_ITEM unexpected ${${table}})
  list(LENGTH named named_count)
  list(LENGTH ${table} expected_count)
  if(missing OR unexpected OR NOT named_count EQUAL expected_count)
    list(JOIN missing "\n  " missing)
    list(JOIN unexpected "\n  " unexpected)
    message(FATAL_ERROR "The check named ${named_count} faults, not the ${expected_count} of the "
                        "table.\nNot named:\n  ${missing}\nNamed besides:\n  ${unexpected}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${fixture})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${COMPILER} -DFIXTURE=${fixture}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The check's build did not configure:\n${output}")
endif()
expect_faults(expected)

# foundation/sysv/agent_use.hpp keeps to the map now: its list is made again,
# and the check passes it, though the list of elements/elements.h, which
# includes it and has not changed, still holds what it included.
file(WRITE ${fixture}/foundation/sysv/agent_use.hpp "// Includes its own layer.\n#include \"sysv.h\"\n")
list(REMOVE_ITEM expected "foundation/sysv/agent_use.hpp: includes agent/agent.h: foundation/sysv may not include agent")
expect_faults(expected)

# Maps that the check refuses, each with the words of its refusal.
set(bad_maps
  "platform: nothing" "nothing is no folder of the map"
  "gone:" "gone is no folder of"
  "platform: agent\nagent: platform" "platform lies below itself"
  "platform agent" "not a line of the map")
while(bad_maps)
  list(POP_FRONT bad_maps map words)
  file(WRITE ${WORK}/bad_map.txt "${map}\n")
  run_check(${WORK}/bad_map.txt status output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")  # CMake wraps an error's lines
  if(status EQUAL 0 OR NOT output MATCHES "${words}")
    message(FATAL_ERROR "The map \"${map}\" was not refused with \"${words}\":\n${output}")
  endif()
endwhile()
