# Imported targets for the Debian packages that ship no CMake config of their own.
# Each is created once here so components only name them.

# BLAKE3: the official C implementation with its SIMD kernels, as Debian installs it inside
# the Rust crate's source; compiled here, never copied into the repository.
file(GLOB BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_DIR)
if(NOT EXISTS "${BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 sources not found: run scripts/install-deps (librust-blake3-dev)")
endif()
set(blake3_fuentes ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND blake3_fuentes
       ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
       ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(blake3_defs "")
else()
  set(blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(blake3_c STATIC ${blake3_fuentes})
target_compile_definitions(blake3_c PRIVATE ${blake3_defs})
target_include_directories(blake3_c SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3_c PROPERTIES C_COMPILER_LAUNCHER "" ASM_COMPILER_LAUNCHER "")

find_package(OpenSSL 3 REQUIRED)
find_library(MIMALLOC_LIB NAMES mimalloc REQUIRED)
