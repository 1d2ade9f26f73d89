# Checks that every source file under ROOT includes files of its own folder
# and of the folders below it on the map in the file MAP only (the map's
# first lines say how it reads). Run with cmake -P; prints each fault with
# its file, line and the arrow it breaks, and fails when there is one. The
# folders named in UNREAD (from ROOT) are left unread.
#
# A file belongs to the longest folder of the map that holds it. Every file
# with a source extension in the map's top folders is read, and so is every
# file that one of them includes, whatever its name. An include is taken in
# every form the compiler takes (<...> or "...", blanks before and after the
# #) and resolved as the compiler does: "..." against the including file's
# folder first, then both forms against ROOT, the build's include root. One
# that names a macro cannot be followed, and is a fault.
cmake_minimum_required(VERSION 3.20)

set(faults 0)
macro(fault text)
  message("${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# A fault of the include on the line ${include} of the file ${name}: the
# first such line of ${lines} not yet reported.
macro(include_fault text)
  list(FIND lines "${include}" index)
  list(TRANSFORM lines APPEND " " AT ${index})
  math(EXPR number "${index} + 1")
  string(STRIP "${include}" line)
  fault("${name}:${number}: ${line}: ${text}")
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

# The files to read: the sources of the map's top folders. A folder that the
# build adds but the map lacks is a fault, so that none goes unread.
set(tops ${folders})
list(TRANSFORM tops REPLACE "/.*" "")
list(REMOVE_DUPLICATES tops)
file(GLOB builds RELATIVE "${ROOT}" "${ROOT}/*/CMakeLists.txt")
foreach(build IN LISTS builds)
  string(REPLACE "/CMakeLists.txt" "" top "${build}")
  if(NOT top IN_LIST tops)
    fault("${top}/: a folder of the build that the map lacks")
  endif()
endforeach()
set(globs "")
foreach(top IN LISTS tops)
  foreach(extension IN ITEMS c cc cpp cxx h hh hpp hxx inc ipp tcc)
    list(APPEND globs "${ROOT}/${top}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE todo ${globs})
# The files read or to read, each between two "|" (a string: quick to search).
string(JOIN "|" seen "" ${todo} "")
# Folders left unread (UNREAD, named from ROOT): the check's own fixture.
foreach(unread IN LISTS UNREAD)
  if(NOT IS_DIRECTORY "${ROOT}/${unread}")
    message(FATAL_ERROR "UNREAD: ${unread} is no folder of ${ROOT}")
  endif()
  file(GLOB_RECURSE unread_files "${ROOT}/${unread}/*")
  list(REMOVE_ITEM todo ${unread_files})
endforeach()

while(todo)
  list(POP_FRONT todo file)
  file(RELATIVE_PATH name "${ROOT}" "${file}")
  folder_of("${name}" folder)
  if(folder STREQUAL "")
    fault("${name}: lies in no folder of the map")
    continue()
  endif()
  # One list element a line: what a CMake list would read as its own syntax
  # gives way to characters that no include's name needs.
  file(READ "${file}" text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(includes ${lines})
  list(FILTER includes INCLUDE REGEX "^[ \t]*#[ \t]*include[ \t<\"]")
  cmake_path(GET file PARENT_PATH dir)
  foreach(include IN LISTS includes)
    if(NOT include MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      include_fault("an include the check cannot follow")
      continue()
    endif()
    set(included "${CMAKE_MATCH_2}")
    set(candidates "${ROOT}/${included}")
    if(CMAKE_MATCH_1 STREQUAL "\"")
      list(PREPEND candidates "${dir}/${included}")
    endif()
    set(target "")
    foreach(path IN LISTS candidates)
      cmake_path(NORMAL_PATH path)
      if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
        set(resolved "${path}")
        file(RELATIVE_PATH target "${ROOT}" "${path}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "" OR target MATCHES "^\\.\\./")
      continue()  # a system header, or one of the build's own
    endif()
    folder_of("${target}" target_folder)
    if(target_folder STREQUAL "")
      include_fault("${target} lies in no folder of the map")
      continue()
    endif()
    if(NOT target_folder STREQUAL folder AND NOT target_folder IN_LIST reach_${folder})
      include_fault("${folder} may not include ${target_folder}")
    endif()
    string(FIND "${seen}" "|${resolved}|" at)
    if(at EQUAL -1)
      string(APPEND seen "${resolved}|")
      list(APPEND todo "${resolved}")
    endif()
  endforeach()
endwhile()

if(faults)
  message(FATAL_ERROR "Faults against the map of ${MAP}: ${faults}. A file includes files of "
                      "its own folder and of the folders below it only.")
endif()
