# halvex_add_core_lib(name GLOBS pattern... [EXCLUDE regex...] [DEPS lib...]):
# one static library of the core. Sources are picked up by glob so a new unit needs no edit here.
function(halvex_add_core_lib name)
  cmake_parse_arguments(ARG "" "" "GLOBS;EXCLUDE;DEPS" ${ARGN})
  set(_src)
  foreach(_g ${ARG_GLOBS})
    file(GLOB _found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${_g})
    list(APPEND _src ${_found})
  endforeach()
  foreach(_x ${ARG_EXCLUDE})
    list(FILTER _src EXCLUDE REGEX "${_x}")
  endforeach()
  if(NOT _src)
    # A layer without units yet still links: give it an empty translation unit.
    set(_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_src} "// no units yet\n")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${name} SYSTEM PUBLIC ${FFMPEG_HEADERS_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# halvex_add_unit_test(name folder LIBS ...): one GoogleTest executable per test folder.
function(halvex_add_unit_test name folder)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The test environment goes through env(1): a list-valued ENVIRONMENT property does not survive
  # test discovery (only its first entry would arrive).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;HALVEX_FIXTURES=${HALVEX_FIXTURE_DIR};HALVEX_PROGRAM_DIR=${HALVEX_PROGRAM_DIR};HALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES
      FIXTURES_REQUIRED media
      LABELS "${ARG_LABELS}")
endfunction()
