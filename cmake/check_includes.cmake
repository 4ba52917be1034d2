cmake_minimum_required(VERSION 3.20)
# Fails when a source file of a component includes a header of a component
# that it may not depend on. Run as a build step (see src/CMakeLists.txt):
#   cmake -DROOT=<src> -DDIRS=<dir;...> -DALLOWED=<dir;...> -DSTAMP=<file> -P check_includes.cmake
# DIRS: the component's folders (relative to ROOT); ALLOWED: the top-level
# folders whose headers it may include; both separated by commas. Both forms
# count: "serial/x.h" and <serial/x.h> name the same header. An include whose
# name a macro gives cannot be checked and fails too.
#
# With -DCOMPONENTS=<dir;...> (the top-level folders of src/) and no ALLOWED,
# the files may include any component's header, but only headers that exist
# under one of SEARCH (comma-separated roots: src, tests, bench) and never
# through "..": the rule for tests and benchmarks.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" DIRS "${DIRS}")
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
string(REPLACE "," ";" COMPONENTS "${COMPONENTS}")
string(REPLACE "," ";" SEARCH "${SEARCH}")
if(NOT COMPONENTS)
  # The components are the folders of ROOT.
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${ROOT}/${entry})
      list(APPEND COMPONENTS ${entry})
    endif()
  endforeach()
endif()

set(bad "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.c)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${ROOT} ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        set(header "${CMAKE_MATCH_1}")
      else()
        string(APPEND bad "  ${rel}: an include whose name is not written out: ${line}\n")
        continue()
      endif()
      if(header MATCHES "(^|/)\\.\\.(/|$)")
        string(APPEND bad "  ${rel} includes \"${header}\" through ..\n")
        continue()
      endif()
      string(FIND "${header}" "/" slash)
      if(slash EQUAL -1)
        continue()  # a header beside the file, or a system header
      endif()
      string(SUBSTRING "${header}" 0 ${slash} top)
      if(NOT top IN_LIST COMPONENTS)
        continue()  # a library's header (<boost/...>)
      endif()
      if(ALLOWED)
        if(NOT top IN_LIST ALLOWED)
          string(APPEND bad "  ${rel} includes \"${header}\"\n")
        endif()
      else()
        set(found FALSE)
        foreach(search_root IN LISTS SEARCH)
          if(EXISTS ${search_root}/${header})
            set(found TRUE)
          endif()
        endforeach()
        if(NOT found)
          string(APPEND bad "  ${rel} includes \"${header}\", which is no header of the project\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes against the direction of the components (allowed: ${ALLOWED}):\n${bad}")
endif()
file(WRITE ${STAMP} "")
