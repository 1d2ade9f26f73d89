# The include order check: the build fails when a file includes a file of a
# folder that the map does not put below its own. The compiler says what
# each file includes, so every spelling of an include that it takes counts.
#
# zeb_check_include_order(ROOT root MAP map [SKIP folder...]) adds the
# target include_order, built with every build. For each file in the top
# folders of the map that the compiler reads as C or C++ (by its name, .C and
# .c++ too) or that is made to be included (.inc, .ipp, .tcc), the compiler
# lists the files that it opens (-H), again whenever the file changes; then
# include_order_check.cmake holds the lists against the map. The folders
# named under SKIP (from ROOT) are left out.
function(zeb_check_include_order)
  cmake_parse_arguments(ARG "" "ROOT;MAP" "SKIP" ${ARGN})
  file(STRINGS ${ARG_MAP} tops REGEX "^[^# \t]")
  list(TRANSFORM tops REPLACE "[/:].*" "/*")
  list(REMOVE_DUPLICATES tops)
  list(TRANSFORM tops PREPEND ${ARG_ROOT}/)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${tops})
  list(FILTER files INCLUDE REGEX "\\.(c|cc|cp|cpp|cxx|c\\+\\+|C|CPP|h|hh|hp|hpp|hxx|h\\+\\+|H|HPP|inc|ipp|tcc)$")
  foreach(skip IN LISTS ARG_SKIP)
    file(GLOB_RECURSE skipped ${ARG_ROOT}/${skip}/*)
    list(REMOVE_ITEM files ${skipped})
  endforeach()

  # A list for every few files of a folder, named after its first: quick to
  # make, and quick to make again when one of them changes.
  set(lists_dir ${CMAKE_CURRENT_BINARY_DIR}/include_order)
  set(lister ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include_list.sh)
  set(chunks "")
  set(chunk_dir "")
  foreach(file IN LISTS files)
    cmake_path(GET file PARENT_PATH dir)
    if(NOT dir STREQUAL chunk_dir OR chunk_size EQUAL 8)
      file(RELATIVE_PATH chunk ${ARG_ROOT} ${file})
      list(APPEND chunks ${chunk})
      set(chunk_dir ${dir})
      set(chunk_size 0)
    endif()
    list(APPEND files_of_${chunk} ${file})
    math(EXPR chunk_size "${chunk_size} + 1")
  endforeach()
  set(lists "")
  foreach(chunk IN LISTS chunks)
    set(list ${lists_dir}/${chunk}.includes)
    add_custom_command(OUTPUT ${list}
      COMMAND ${lister} ${CMAKE_CXX_COMPILER} ${ARG_ROOT} ${list} ${files_of_${chunk}}
      DEPENDS ${files_of_${chunk}} ${lister}
      COMMENT ""
      VERBATIM)
    list(APPEND lists ${list})
  endforeach()
  list(JOIN lists "\n" lists_text)
  file(GENERATE OUTPUT ${lists_dir}/lists.txt CONTENT "${lists_text}\n")

  file(GLOB folder_builds CONFIGURE_DEPENDS ${ARG_ROOT}/*/CMakeLists.txt)
  set(check ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include_order_check.cmake)
  add_custom_command(OUTPUT ${lists_dir}/checked
    COMMAND ${CMAKE_COMMAND} -DROOT=${ARG_ROOT} -DMAP=${ARG_MAP} -DLISTS=${lists_dir}/lists.txt -P ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${lists_dir}/checked
    DEPENDS ${lists} ${lists_dir}/lists.txt ${ARG_MAP} ${folder_builds} ${check}
    COMMENT "Checking the include order"
    VERBATIM)
  add_custom_target(include_order ALL DEPENDS ${lists_dir}/checked)
endfunction()
