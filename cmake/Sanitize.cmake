# KX_SANITIZE builds every target of this tree with sanitizers, for the test command's
# extra runs (scripts/test). Empty (the default) builds without.
#   address,undefined  AddressSanitizer and UndefinedBehaviorSanitizer; any report ends
#                      the program (UBSan's findings are not recoverable here)
#   thread             ThreadSanitizer
# Run-time options (halt on the first report, exit codes) come from the environment that
# scripts/test sets, so one build serves both a halting and a reporting run.
set(KX_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")

if(KX_SANITIZE STREQUAL "")
  return()
elseif(KX_SANITIZE STREQUAL "address,undefined")
  set(KX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
  # Asio keeps freed coroutine frames and handlers in per-thread caches for reuse, where a
  # use after free would reach a recycled block instead of a poisoned one: every block goes
  # back to the allocator here, so that AddressSanitizer sees it.
  add_compile_definitions(BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING)
  # Built with clang (as the test command does), the tree also gets libFuzzer's coverage
  # points, so that the fuzz targets that drive the host's handlers link its libraries
  # (fuzz/CMakeLists.txt); without libFuzzer linked in, the points cost a counter each.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  # The instrumentation hides initialisations from GCC 12's flow analysis: it then reports
  # members of libstdc++'s <regex> states as maybe uninitialized (a false report inside the
  # standard library's headers). The plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
elseif(KX_SANITIZE STREQUAL "thread")
  set(KX_SANITIZE_FLAGS -fsanitize=thread)
  # GCC 12 warns that ThreadSanitizer does not model atomic_thread_fence, which Asio's
  # scheduler uses; with warnings as errors that warning alone would stop the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
else()
  message(FATAL_ERROR "KX_SANITIZE must be empty, address,undefined or thread (got '${KX_SANITIZE}')")
endif()

# Whole stacks in every report. -O1, as the sanitizers' authors advise, and line tables
# only (-g1: all a report's stack needs) also make these builds quicker than the plain one;
# being last on the command line, they win over the build type's -O2 -g.
add_compile_options(${KX_SANITIZE_FLAGS} -fno-omit-frame-pointer -O1 -g1)
add_link_options(${KX_SANITIZE_FLAGS})
message(STATUS "Sanitizers: ${KX_SANITIZE}")
