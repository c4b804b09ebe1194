# componente(NAME [PUBLIC libs...] [PRIVATE libs...] [TEST_LIBS libs...])
# One static library per component (src/main.cpp, if any, is left to `programa`): include/ is its public face, src/ its work, and every
# tests/*_test.cpp joins one GoogleTest binary registered with ctest. Tests find their fixtures
# through FIXTURES_DIR and may use TEST_BIN_DIR for programs built beside them. Tests may sit in
# subfolders of tests/ that mirror src/ (fixtures/ holds data, never tests).
function(componente nombre)
  cmake_parse_arguments(C "" "" "PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  if(SANITIZE_ENTORNO)
    cmake_language(DEFER CALL sanear_pruebas)  # once the folder's add_test calls are in
  endif()
  file(GLOB_RECURSE fuentes CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  # A program's entry point belongs to the program, not to the library.
  list(FILTER fuentes EXCLUDE REGEX "/src/main\\.cpp$")
  add_library(${nombre} STATIC ${fuentes})
  target_include_directories(${nombre} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${nombre} PUBLIC ${C_PUBLIC} PRIVATE ${C_PRIVATE})
  # Sources and tests are compiled in batches (unity builds), the tests on the precompiled header
  # of cmake/compilar.cmake. A file whose file-scope names clash with a neighbour's leaves its
  # batch with set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) in
  # its component's CMakeLists.txt. In a batch GCC takes every file for a header and warns of
  # its types that hold anonymous-namespace ones: -Wno-subobject-linkage.
  set_target_properties(${nombre} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${nombre} PRIVATE -Wno-subobject-linkage)

  file(GLOB_RECURSE pruebas CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  list(FILTER pruebas EXCLUDE REGEX "/tests/fixtures/")
  if(pruebas)
    if(SANITIZE_ENTORNO)
      set(SANITIZE_PROPIEDADES ENVIRONMENT_MODIFICATION "${SANITIZE_ENTORNO}")
    endif()
    add_executable(${nombre}_tests ${pruebas})
    target_include_directories(${nombre}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_definitions(${nombre}_tests PRIVATE
      FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures"
      TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_link_libraries(${nombre}_tests PRIVATE ${nombre} ${C_TEST_LIBS} GTest::gmock GTest::gtest_main)
    set_target_properties(${nombre}_tests PROPERTIES UNITY_BUILD ON)
    target_precompile_headers(${nombre}_tests REUSE_FROM pch_pruebas)
    # GCC 12 reports impossible sizes and uninitialized reads inside the standard library
    # (std::string, std::regex); the system-header status that keeps those reports quiet is lost
    # once the headers come precompiled.
    target_compile_options(${nombre}_tests PRIVATE ${OPTIMIZAR_PRUEBAS} -Wno-subobject-linkage -Wno-stringop-overflow -Wno-stringop-overread
                                                   -Wno-array-bounds -Wno-maybe-uninitialized)
    gtest_discover_tests(${nombre}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests
                         PROPERTIES TIMEOUT 300 ${SANITIZE_PROPIEDADES})
  endif()
endfunction()

# Sanitizer builds: the folder's add_test tests read the suppressions too (GoogleTest's get them
# through gtest_discover_tests above).
function(sanear_pruebas)
  get_property(pruebas DIRECTORY PROPERTY TESTS)
  if(pruebas)
    set_property(TEST ${pruebas} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${SANITIZE_ENTORNO})
  endif()
endfunction()

# programa(NAME SOURCES... LIBS libs...): a program placed in build/bin.
function(programa nombre)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${nombre} ${P_SOURCES})
  target_link_libraries(${nombre} PRIVATE ${P_LIBS})
  set_target_properties(${nombre} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
