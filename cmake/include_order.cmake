# The include order check: the build fails when a file includes a file of a
# folder that the map does not put below its own. The compiler says what
# each file includes, so every spelling of an include that it takes counts.
#
# zeb_check_include_order(ROOT root MAP map [SKIP folder...]) adds the
# target include_order, built with every build, after every target that
# compiles. Call it before the targets: it makes
# include_order_launcher.sh the compilers' launcher (before any launcher
# given, ccache say), so that each object's compile writes what it opened,
# with the build's own definitions and system headers: the include that an
# #ifdef NDEBUG, an #ifdef __GLIBC__ or an #if __has_include hides from a
# file read alone is seen as the build compiles it. Besides, for each file
# in the top folders of the map that the compiler reads as C or C++ (by its
# name, .C and .c++ too) or that is made to be included (.inc, .ipp, .tcc),
# whether an object compiles it or not, the compiler lists the files that it
# opens (-H), again whenever the file changes; then include_order_check.cmake
# holds both against the map. The folders named under SKIP (from ROOT) are
# left out.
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

  # What each object's compile opened: its list beside it (OBJECT.includes).
  set(launcher ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include_order_launcher.sh ${ARG_ROOT} ${CMAKE_BINARY_DIR})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} ${CMAKE_CXX_COMPILER_LAUNCHER} PARENT_SCOPE)
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} ${CMAKE_C_COMPILER_LAUNCHER} PARENT_SCOPE)

  # Checked at every build, once every object is compiled: the lists of the
  # objects compiled since the last check, or all of them when the map has
  # changed, and the lists of the files.
  file(GLOB folder_builds CONFIGURE_DEPENDS ${ARG_ROOT}/*/CMakeLists.txt)
  set(check ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include_order_check.cmake)
  add_custom_target(include_order ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${ARG_ROOT} -DMAP=${ARG_MAP} -DLISTS=${lists_dir}/lists.txt
      -DOBJECTS=${CMAKE_BINARY_DIR} -DCHECKED=${lists_dir}/checked -P ${check}
    DEPENDS ${lists} ${lists_dir}/lists.txt ${ARG_MAP} ${folder_builds} ${check}
    COMMENT "Checking the include order"
    VERBATIM)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zeb_include_order_after_every_object)
endfunction()

# The targets that compile, of dir and the folders below it, into out.
function(zeb_compiling_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(compiling "")
  foreach(target IN LISTS targets)
    get_property(type TARGET ${target} PROPERTY TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiling ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    zeb_compiling_targets(${folder} below)
    list(APPEND compiling ${below})
  endforeach()
  set(${out} ${compiling} PARENT_SCOPE)
endfunction()

# Once the build's folders are read: the check waits for every object.
function(zeb_include_order_after_every_object)
  zeb_compiling_targets(${CMAKE_SOURCE_DIR} targets)
  if(targets)
    add_dependencies(include_order ${targets})
  endif()
endfunction()
