cmake_minimum_required(VERSION 3.20)
# Fails when a source file of a component includes a header of a component
# that it may not depend on. Run as a build step (see src/CMakeLists.txt):
#   cmake -DROOT=<src> -DDIRS=<dir;...> -DALLOWED=<dir;...> -DSTAMP=<file> -P check_includes.cmake
# DIRS: the component's folders (relative to ROOT); ALLOWED: the top-level
# folders whose headers it may include; both separated by commas.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" DIRS "${DIRS}")
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
set(bad "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(FIND "${header}" "/" slash)
      if(slash EQUAL -1)
        continue()  # a header beside the file
      endif()
      string(SUBSTRING "${header}" 0 ${slash} top)
      if(NOT top IN_LIST ALLOWED)
        file(RELATIVE_PATH rel ${ROOT} ${file})
        string(APPEND bad "  ${rel} includes \"${header}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes against the direction of the components (allowed: ${ALLOWED}):\n${bad}")
endif()
file(WRITE ${STAMP} "")
