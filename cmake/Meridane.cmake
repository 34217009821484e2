# Helpers shared by every folder of the tree.

# Adds every direct child folder of the current source folder that has a CMakeLists.txt.
function(meridane_add_existing_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A static library of one subsystem: every .cpp of the folder (not recursive), public include of the
# folder given (default: the current one).
#   meridane_static_library(name [INCLUDE dir] [LIBS ...] [SOURCES ...])
function(meridane_static_library name)
  cmake_parse_arguments(A "" "INCLUDE" "LIBS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  if(NOT A_INCLUDE)
    set(A_INCLUDE "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${A_INCLUDE}")
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# Marks a static library as part of the bridge library LumoBridge.
function(meridane_bridge_component name)
  set_property(GLOBAL APPEND PROPERTY MERIDANE_BRIDGE_COMPONENTS ${name})
endfunction()

# The test programs that run threads of their own or of the program under test: the ThreadSanitizer build
# (MERIDANE_SANITIZE_THREAD) builds and runs only these.
set(MERIDANE_THREAD_TESTS server_core_tests server_end_to_end_tests platform_session_tests platform_registry_tests
    platform_base_tests meridane_util_tests korvath_util_tests korvath_profile_tests nativebridgecrypto_tests
    bridge_exports_tests)

# A GoogleTest executable registered with ctest, one ctest entry per test case.
#   meridane_test(name SOURCES ... [LIBS ...] [ENV var=value ...] [SERVER])
# SERVER: the tests start the real server, which takes one port of its list of six; ctest runs such tests
# one at a time so that they never run out of ports.
function(meridane_test name)
  cmake_parse_arguments(A "SERVER" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES} "${CMAKE_SOURCE_DIR}/tests/TestEnvironment.cpp")
  target_link_libraries(${name} PRIVATE ${A_LIBS} meridane_test_support GTest::gmock GTest::gtest_main)
  set(env "MERIDANE_OUT_DIR=${MERIDANE_OUT_DIR}" "MERIDANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "MERIDANE_BUILD_DIR=${CMAKE_BINARY_DIR}" ${A_ENV})
  if(MERIDANE_SANITIZE)
    # Reaches the programs a test starts (the test itself reads its options before this is applied).
    list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp")
  endif()
  # The environment is compiled into the program (see tests/TestEnvironment.cpp).
  set(inc "")
  foreach(entry IN LISTS env)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} var)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 value)
    string(APPEND inc "{R\"mq(${var})mq\", R\"mq(${value})mq\"},\n")
  endforeach()
  set(inc_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.inc")
  file(WRITE "${inc_file}.tmp" "${inc}")
  file(COPY_FILE "${inc_file}.tmp" "${inc_file}" ONLY_IF_DIFFERENT)
  target_compile_definitions(${name} PRIVATE "MERIDANE_TEST_ENV_INC=\"${inc_file}\"")
  if(MERIDANE_SANITIZE_THREAD AND NOT name IN_LIST MERIDANE_THREAD_TESTS)
    # Defined (others may depend on it) but neither built by default nor run.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(props TIMEOUT 300)
  if(A_SERVER)
    list(APPEND props RESOURCE_LOCK meridane_server_ports)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${props})
endfunction()
