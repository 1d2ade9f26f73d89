# Runs the include order check on the fixture and compares the faults that it
# names with the table below: every form of include that breaks the
# fixture's map is named, with its file and line, and none that keeps to it.
# Then the check refuses maps that it cannot follow. Run with cmake -P: CHECK
# the check, FIXTURE the fixture's folder, WORK a folder for the maps made
# here.
cmake_minimum_required(VERSION 3.20)

set(expected
  "stray/: a folder of the build that the map lacks"
  "foundation/loose.h: lies in no folder of the map"
  "agent/stray_use.h:2: #include \"stray/stray.h\": stray/stray.h lies in no folder of the map"
  "foundation/base/computed.h:3: #include BASE_HEADER: an include the check cannot follow"
  # The next layer, and a layer two above, in every form of include.
  "foundation/base/angle.h:2: #include <foundation/process/process.h>: foundation/base may not include foundation/process"
  "foundation/base/spaced.h:3: # include \"foundation/sysv/sysv.h\": foundation/base may not include foundation/sysv"
  "foundation/base/spaced.h:4: #include\"foundation/sysv/sysv.h\": foundation/base may not include foundation/sysv"
  "foundation/base/indented.h:2: #include \"foundation/process/process.h\": foundation/base may not include foundation/process"
  "foundation/base/indented.h:3: #\tinclude\t<foundation/sysv/sysv.h>: foundation/base may not include foundation/sysv"
  "foundation/process/relative.cpp:2: #include \"../sysv/sysv.h\": foundation/process may not include foundation/sysv"
  "foundation/base/deep/nested.h:2: #include \"foundation/process/process.h\": foundation/base may not include foundation/process"
  "foundation/base/table.inc:2: #include \"foundation/sysv/sysv.h\": foundation/base may not include foundation/sysv"
  "foundation/base/rows.def:2: #include \"agent/agent.h\": foundation/base may not include agent"
  "foundation/base/twice.h:2: #include \"agent/agent.h\": foundation/base may not include agent"
  "foundation/base/twice.h:4: #include \"agent/agent.h\": foundation/base may not include agent"
  # The folders above the foundation, and those of the tests and benchmarks.
  "foundation/sysv/agent_use.hpp:2: #include \"agent/agent.h\": foundation/sysv may not include agent"
  "foundation/sysv/elements_use.cc:2: #include \"elements/elements.h\": foundation/sysv may not include elements"
  "foundation/sysv/kit_use.ipp:2: #include \"testkit/kit.h\": foundation/sysv may not include testkit"
  "agent/bench_use.cpp:2: #include \"../bench/bench.h\": agent may not include bench"
  "elements/tests_use.h:2: #include \"tests/support.h\": elements may not include tests"
  "bench/tests_use.cpp:2: #include \"tests/support.h\": bench may not include tests")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DMAP=${FIXTURE}/include_map.txt -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "The check passed the fixture:\n${output}")
endif()
# The faults come one a line before the check's closing error.
string(FIND "${output}" "CMake Error" end)
string(SUBSTRING "${output}" 0 ${end} named)
string(REPLACE "\n" ";" named "${named}")
list(REMOVE_ITEM named "")
set(missing ${expected})
list(REMOVE_ITEM missing ${named})
set(unexpected ${named})
list(REMOVE_ITEM unexpected ${expected})
list(LENGTH named named_count)
list(LENGTH expected expected_count)
if(missing OR unexpected OR NOT named_count EQUAL expected_count)
  list(JOIN missing "\n  " missing)
  list(JOIN unexpected "\n  " unexpected)
  message(FATAL_ERROR "The check named ${named_count} faults, not the ${expected_count} of the "
                      "table.\nNot named:\n  ${missing}\nNamed besides:\n  ${unexpected}")
endif()

# Maps that the check refuses, each with the words of its refusal.
set(bad_maps
  "platform: nothing" "nothing is no folder of the map"
  "gone:" "gone is no folder of"
  "platform: agent\nagent: platform" "platform lies below itself"
  "platform agent" "not a line of the map")
while(bad_maps)
  list(POP_FRONT bad_maps map words)
  file(WRITE ${WORK}/bad_map.txt "${map}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DMAP=${WORK}/bad_map.txt -P ${CHECK}
    RESULT_VARIABLE status ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")  # CMake wraps an error's lines
  if(status EQUAL 0 OR NOT output MATCHES "${words}")
    message(FATAL_ERROR "The map \"${map}\" was not refused with \"${words}\":\n${output}")
  endif()
endwhile()
