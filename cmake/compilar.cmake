# How the tree is compiled: the compiler cache, the linker, and the precompiled header that
# `componente` gives every test binary. Included once, before the components.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # A unit built on a precompiled header is only found in the cache again when ccache lets the
  # header's macros and timestamps pass (the header's own bytes are still hashed).
  set(lanzador ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${lanzador})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${lanzador})
endif()

# mold links the test binaries several times faster than ld; ld stays where mold is missing.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# Tests are compiled for the compiler's speed rather than their own: at -Og a test unit takes about
# half the time it takes at -O3, while the code under test is the libraries', built at -O3.
set(OPTIMIZAR_PRUEBAS -Og)

# What nearly every test file includes, parsed once for all test binaries (`componente` reuses
# it). It is built with the flags every test unit shares (-Og among them); the definitions a test target adds
# (FIXTURES_DIR, the Asio switches) appear in none of these headers, so GCC accepts it for all.
find_package(nlohmann_json 3 REQUIRED)
file(WRITE ${CMAKE_BINARY_DIR}/pch_pruebas.cpp "")
add_library(pch_pruebas OBJECT ${CMAKE_BINARY_DIR}/pch_pruebas.cpp)
target_link_libraries(pch_pruebas PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
target_compile_options(pch_pruebas PRIVATE ${OPTIMIZAR_PRUEBAS})
target_precompile_headers(pch_pruebas PRIVATE
  <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <optional> <random> <regex> <set> <span> <sstream> <string> <string_view> <thread>
  <utility> <vector>)
