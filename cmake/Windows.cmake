# The Windows build, configured with cmake/mingw-w64-x86_64.cmake: tavrin-lite.exe from the
# same sources as the Linux program, with the crypto module over CNG and the Windows pieces
# of platform/, and the unit tests that run under Wine; ctest in its build folder runs them.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   ninja -C build-windows && ctest --test-dir build-windows
find_package(Threads REQUIRED)
include(CTest)
include(cmake/WindowsResources.cmake)

# Windows 10 is the oldest system served (BCryptHash); no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

# Tests run under Wine on the build machine.
find_program(KX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_WINE})
endif()

# Boost is used header-only, from the build machine's headers: through a folder that holds
# nothing but a link to boost/, so that no other header of the build machine reaches the
# cross compiler.
set(KX_BOOST_INCLUDE /usr/include CACHE PATH "Folder that holds the Boost headers (boost/)")
set(boost_only ${CMAKE_BINARY_DIR}/boost-only)
file(MAKE_DIRECTORY ${boost_only})
file(CREATE_LINK ${KX_BOOST_INCLUDE}/boost ${boost_only}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${boost_only})
# Boost.JSON's sources, compiled once here (there is no MinGW build of the library).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost_json.cpp CONTENT "#include <boost/json/src.hpp>\n")
add_library(kx_boost_json STATIC ${CMAKE_BINARY_DIR}/boost_json.cpp)
target_link_libraries(kx_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS kx_boost_json)

# GoogleTest from its source package (libgtest-dev ships it), built for Windows here.
set(KX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KX_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)

include(cmake/KX.cmake)
add_compile_options(-Wall -Wextra -Werror)
# Asio and Beast objects hold more sections than plain COFF can number.
add_compile_options(-Wa,-mbig-obj)
# GCC 12 misreads Asio's coroutine frame allocator as a mismatched new/delete pair.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)

# Of the unit tests beside the modules, those that need nothing of a POSIX system run
# here too; the Windows pieces have their own (platform/windows, tests/windows).
set(KX_UNIT_TESTS_HERE "^(crypto_test|conformance_test|json_test|names_test|options_test|bundle_conformance_test|file_test|windows_.*)$")

add_subdirectory(host/json)
add_subdirectory(host/util)
add_subdirectory(host/options)
add_subdirectory(host/log)
add_subdirectory(crypto)
add_subdirectory(bundle)
add_subdirectory(apps)
add_subdirectory(queue)
add_subdirectory(platform/windows)
add_subdirectory(www)
add_subdirectory(host)

# The sealing speed twin of the Linux build's (bench/crypto-windows.sh).
add_executable(seal_speed bench/seal_speed.cpp)
target_link_libraries(seal_speed PRIVATE kx_crypto)
