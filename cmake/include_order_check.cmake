# Holds what the files include against the map of the folders, MAP (its
# first lines say how it reads): prints each file that includes a file of a
# folder that the map does not put below its own, and fails when there is
# one. Run with cmake -P. The compiler has said what each file includes, in
# the lists that include_list.sh makes; LISTS names them, one a line. A file
# that a list names speaks for itself, at the first level of its own list,
# which is made again whenever the file changes. A file that no list names
# (a .def that a header includes, say) is known from the lists of the files
# that include it, deeper down: a change to it alone is seen when one of
# those changes.
#
# OBJECTS, when given, is a build folder whose compiles wrote what they
# opened (include_order_launcher.sh, OBJECT.includes beside each object):
# each include there counts, at every depth, as the build compiled it. Their
# lists follow every change, since an object is compiled again when a file
# that it includes changes; the lists of objects that are gone, or of files
# outside ROOT or inside OBJECTS, are passed over. CHECKED, when given, is
# touched once the check passes: while no list, map or check is newer, the
# check passes at once.
cmake_minimum_required(VERSION 3.20)

set(object_lists "")
if(DEFINED OBJECTS)
  file(GLOB_RECURSE object_lists "${OBJECTS}/*.o.includes")
endif()
if(DEFINED CHECKED AND EXISTS "${CHECKED}")
  file(STRINGS "${LISTS}" lister_lists)
  set(changed FALSE)
  foreach(file IN LISTS MAP CMAKE_CURRENT_LIST_FILE LISTS lister_lists object_lists)
    if(NOT "${CHECKED}" IS_NEWER_THAN "${file}")
      set(changed TRUE)
      break()
    endif()
  endforeach()
  if(NOT changed)
    return()
  endif()
endif()

set(faults 0)
macro(fault text)
  message("${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# The map: each folder's folders right below it.
file(STRINGS "${MAP}" map_lines REGEX "^[^# \t]")
set(folders "")
foreach(line IN LISTS map_lines)
  if(NOT line MATCHES "^([^: \t]+):(.*)$")
    message(FATAL_ERROR "${MAP}: not a line of the map: ${line}")
  endif()
  set(folder ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "[^ \t]+" below_${folder} "${CMAKE_MATCH_2}")
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    message(FATAL_ERROR "${MAP}: ${folder} is no folder of ${ROOT}")
  endif()
  list(APPEND folders ${folder})
endforeach()

# The folders of the map that a name stands for: itself, or those inside it.
function(folders_named name out)
  set(named ${folders})
  list(FILTER named INCLUDE REGEX "^${name}(/|$)")
  if(name IN_LIST folders)
    set(named ${name})
  elseif(NOT named)
    message(FATAL_ERROR "${MAP}: ${name} is no folder of the map")
  endif()
  set(${out} ${named} PARENT_SCOPE)
endfunction()

# Each folder's reach: every folder below it.
foreach(folder IN LISTS folders)
  set(reach_${folder} "")
  set(todo ${below_${folder}})
  while(todo)
    list(POP_FRONT todo name)
    folders_named(${name} named)
    foreach(below IN LISTS named)
      if(NOT below IN_LIST reach_${folder})
        list(APPEND reach_${folder} ${below})
        list(APPEND todo ${below_${below}})
      endif()
    endforeach()
  endwhile()
  if(folder IN_LIST reach_${folder})
    message(FATAL_ERROR "${MAP}: ${folder} lies below itself")
  endif()
endforeach()

# The folder of the map that holds a file named from ROOT, or "".
function(folder_of name out)
  set(dir "${name}")
  while(dir MATCHES "/")
    cmake_path(GET dir PARENT_PATH dir)
    if(dir IN_LIST folders)
      set(${out} ${dir} PARENT_SCOPE)
      return()
    endif()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# A folder that the build adds but the map lacks is a fault, so that none
# goes unchecked.
set(tops ${folders})
list(TRANSFORM tops REPLACE "/.*" "")
file(GLOB builds RELATIVE "${ROOT}" "${ROOT}/*/CMakeLists.txt")
foreach(build IN LISTS builds)
  string(REPLACE "/CMakeLists.txt" "" top "${build}")
  if(NOT top IN_LIST tops)
    fault("${top}/: a folder of the build that the map lacks")
  endif()
endforeach()

# Names a file named from ROOT that lies in no folder of the map, once.
function(homeless name)
  folder_of("${name}" folder)
  if(folder STREQUAL "" AND NOT DEFINED "homeless ${name}")
    set("homeless ${name}" TRUE PARENT_SCOPE)
    fault("${name}: lies in no folder of the map")
    set(faults ${faults} PARENT_SCOPE)
  endif()
endfunction()

# Holds one include, both named from ROOT, against the map, once; an
# include of a file outside ROOT is none of the map's.
macro(check_include includer included)
  if(NOT "${included}" MATCHES "^\\.\\./" AND NOT DEFINED "seen ${includer} ${included}")
    set("seen ${includer} ${included}" TRUE)
    folder_of("${includer}" from)
    folder_of("${included}" to)
    if(from STREQUAL "")
      # a file in no folder: named already
    elseif(to STREQUAL "")
      fault("${includer}: includes ${included}, which lies in no folder of the map")
    elseif(NOT to STREQUAL from AND NOT to IN_LIST reach_${from})
      fault("${includer}: includes ${included}: ${from} may not include ${to}")
    endif()
  endif()
endmacro()

# The files that the lists name.
file(STRINGS "${LISTS}" lists)
foreach(list IN LISTS lists)
  file(STRINGS "${list}" names REGEX "^# ")
  foreach(name IN LISTS names)
    string(SUBSTRING "${name}" 2 -1 name)
    file(RELATIVE_PATH name "${ROOT}" "${name}")
    set("listed ${name}" TRUE)
    homeless("${name}")
  endforeach()
endforeach()

# What they include. Each include is checked once, however many lists hold
# it; one of a file outside ROOT (the system's, or the build's own) is none of
# the map's.
foreach(list IN LISTS lists)
  file(STRINGS "${list}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^# (.+)$")
      # The file that includes at each level: this one, then the last file
      # that the compiler opened at the level above.
      file(RELATIVE_PATH includer_0 "${ROOT}" "${CMAKE_MATCH_1}")
      continue()
    elseif(line MATCHES ": (fatal )?error: " AND NOT DEFINED "named ${line}")
      set("named ${line}" TRUE)
      string(REPLACE "${ROOT}/" "" line "${line}")
      fault("${line}")
      continue()
    elseif(NOT line MATCHES "^(\\.+) (.+)$")
      continue()
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" level)
    math(EXPR above "${level} - 1")
    set(includer "${includer_${above}}")
    set(included "${CMAKE_MATCH_2}")
    cmake_path(RELATIVE_PATH included BASE_DIRECTORY "${ROOT}")
    cmake_path(NORMAL_PATH included)
    set(includer_${level} "${included}")
    if(level GREATER 1 AND DEFINED "listed ${includer}")
      continue()
    endif()
    check_include("${includer}" "${included}")
  endforeach()
endforeach()

# What the objects' compiles opened: "# SOURCE", then "INCLUDER INCLUDED"
# lines, named from ROOT.
foreach(list IN LISTS object_lists)
  string(REGEX REPLACE "\\.includes$" "" object "${list}")
  if(NOT EXISTS "${object}")
    continue()
  endif()
  file(STRINGS "${list}" lines)
  list(POP_FRONT lines source)
  string(SUBSTRING "${source}" 2 -1 source)
  cmake_path(IS_PREFIX ROOT "${source}" NORMALIZE in_root)
  cmake_path(IS_PREFIX OBJECTS "${source}" NORMALIZE in_objects)
  if(NOT in_root OR in_objects)
    continue()
  endif()
  foreach(line IN LISTS lines)
    string(FIND "${line}" " " space)
    string(SUBSTRING "${line}" 0 ${space} includer)
    math(EXPR space "${space} + 1")
    string(SUBSTRING "${line}" ${space} -1 included)
    cmake_path(NORMAL_PATH includer)
    cmake_path(NORMAL_PATH included)
    homeless("${includer}")
    check_include("${includer}" "${included}")
  endforeach()
endforeach()

if(NOT faults AND DEFINED CHECKED)
  file(TOUCH "${CHECKED}")
endif()
if(faults)
  message(FATAL_ERROR "Faults against the map of ${MAP}: ${faults}. A file includes files of "
                      "its own folder and of the folders below it only.")
endif()
