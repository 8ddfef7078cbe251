# kx_unit_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable per module, registered with CTest under the label "unit".
# The target kx_unit_tests builds them all (and nothing else).
add_custom_target(kx_unit_tests)
function(kx_unit_test name)
  # A build for another system registers only the tests that run there.
  if(DEFINED KX_UNIT_TESTS_HERE AND NOT name MATCHES "${KX_UNIT_TESTS_HERE}")
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  add_dependencies(kx_unit_tests ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# kx_node_test(NAME FILE path/to/test.mjs [LABEL label] [TIMEOUT s] [OWN_NETWORK] [OWN_MOUNTS])
# A Node test file (node:test) run with the project's npm packages; the built program's
# path reaches it as TAVRIN_BIN and the repository root as KX_ROOT. OWN_NETWORK runs it in
# a network namespace of its own with just a loopback interface: for tests that need fixed
# ports, which the other tests' connections could otherwise take as their ephemeral ports,
# and for pages opened at a LAN address (the loopback also carries 10.213.0.1, a private
# address: a page there is not a secure context, as on a phone). OWN_MOUNTS runs it in a mount
# namespace of its own, where it may mount small file systems that nothing else sees.
function(kx_node_test name)
  cmake_parse_arguments(T "OWN_NETWORK;OWN_MOUNTS" "FILE;LABEL;TIMEOUT" "" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL node)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(command node --test --test-reporter=spec ${PROJECT_SOURCE_DIR}/${T_FILE})
  if(T_OWN_NETWORK)
    list(JOIN command " " joined)
    set(command unshare -n sh -c "ip link set lo up && ip addr add 10.213.0.1/32 dev lo && exec ${joined}")
  endif()
  if(T_OWN_MOUNTS)
    set(command unshare -m --propagation private ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TAVRIN_BIN=$<TARGET_FILE:tavrin-lite>;KX_ROOT=${PROJECT_SOURCE_DIR};KX_WWW_DIST=${KX_WWW_DIST}")
endfunction()

# Sanitizer builds (KX_SANITIZE); included here so that every target below gets the flags.
include(${CMAKE_CURRENT_LIST_DIR}/Sanitize.cmake)
