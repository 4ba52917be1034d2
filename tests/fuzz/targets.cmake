# libFuzzer targets for the service's own parsers (clang only). Built by
# scripts/fuzz.sh in a build of their own with MERVOX_FUZZ=ON. They link only
# the sources they test, so that the build stays small.

add_library(mervox_fuzz_code STATIC
  ${PROJECT_SOURCE_DIR}/src/http/form.cpp
  ${PROJECT_SOURCE_DIR}/src/http/router.cpp
  ${PROJECT_SOURCE_DIR}/src/http/origin.cpp
  ${PROJECT_SOURCE_DIR}/src/controllers/cmd_req.cpp
  ${PROJECT_SOURCE_DIR}/src/robot/bot_action.cpp
  ${PROJECT_SOURCE_DIR}/src/robot/request_target.cpp
  ${PROJECT_SOURCE_DIR}/src/robot/robot_address.cpp
  ${PROJECT_SOURCE_DIR}/src/serial/utf8_text.cpp
  ${PROJECT_SOURCE_DIR}/src/toolchain/line_splitter.cpp
  ${PROJECT_SOURCE_DIR}/src/util/base64.cpp
  ${PROJECT_SOURCE_DIR}/src/util/json_record.cpp)
target_link_libraries(mervox_fuzz_code PUBLIC mervox_deps)
target_compile_definitions(mervox_fuzz_code PRIVATE "MERVOX_ALLOWED_ORIGINS=\"https://mervox.com\"")

set(mervox_fuzz_targets form cmd_req bot_action router origin utf8 line_splitter base64 robot_address)
foreach(name IN LISTS mervox_fuzz_targets)
  add_executable(${name}_fuzz ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${name}_fuzz PRIVATE mervox_fuzz_code)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
endforeach()
