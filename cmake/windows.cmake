# Settings of the cross-built Windows program (mingw-w64), for every unit.
# Boost and nlohmann-json are header-only: their two header trees are staged
# in the build folder so that the host's /usr/include never reaches the cross
# compiler.

find_path(MERVOX_HOST_BOOST_INCLUDE boost/version.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(MERVOX_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MERVOX_HOST_BOOST_INCLUDE OR NOT MERVOX_HOST_JSON_INCLUDE)
  message(FATAL_ERROR "Boost and nlohmann-json headers are needed (libboost-dev, nlohmann-json3-dev)")
endif()
set(staged ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${staged})
foreach(tree IN ITEMS "${MERVOX_HOST_BOOST_INCLUDE}/boost" "${MERVOX_HOST_JSON_INCLUDE}/nlohmann")
  get_filename_component(name ${tree} NAME)
  if(NOT EXISTS ${staged}/${name})
    file(CREATE_LINK ${tree} ${staged}/${name} SYMBOLIC)
  endif()
endforeach()

add_library(mervox_staged_boost INTERFACE)
target_include_directories(mervox_staged_boost SYSTEM INTERFACE ${staged})
add_library(Boost::headers ALIAS mervox_staged_boost)
add_library(nlohmann_json::nlohmann_json ALIAS mervox_staged_boost)

add_compile_definitions(
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
  # Boost 1.74's own string_view does not build with this compiler.
  BOOST_BEAST_USE_STD_STRING_VIEW)
add_compile_options(
  # Asio's headers use std::exchange without including <utility> here.
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include utility>"
  # Beast units exceed the default object format's section count.
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-mbig-obj>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-finput-charset=UTF-8>"
  # Beast units do not assemble at -O0.
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<OR:$<CONFIG:Debug>,$<CONFIG:>>>:-Og>")
# One .exe, no DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

if(MERVOX_BUILD_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
