# whisper.cpp and sherpa-onnx come from scripts/setup into third_party/; they are
# never committed.

set(TOBRIN_WHISPER_DIR "${TOBRIN_THIRD_PARTY}/whisper.cpp")
set(TOBRIN_SHERPA_DIR "${TOBRIN_THIRD_PARTY}/sherpa-onnx")
if(NOT EXISTS "${TOBRIN_WHISPER_DIR}/CMakeLists.txt" OR NOT EXISTS "${TOBRIN_SHERPA_DIR}/libsherpa-onnx-c-api.so")
    message(FATAL_ERROR "third_party/ is incomplete: run scripts/setup first")
endif()

# Portable CPU code: GGML_NATIVE would bake in -march=native and the binary would
# crash on an older machine. OFF still keeps AVX2/FMA/F16C, which is where the speed is.
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN ${TOBRIN_VULKAN} CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
# Optimised even in debug builds: at -O0 the engine tests spend ten times as long in
# the encoder, and nobody steps through ggml's kernels.
set(tobrin_saved_c_debug "${CMAKE_C_FLAGS_DEBUG}")
set(tobrin_saved_cxx_debug "${CMAKE_CXX_FLAGS_DEBUG}")
set(CMAKE_C_FLAGS_DEBUG "-O2 -g0")
set(CMAKE_CXX_FLAGS_DEBUG "-O2 -g0")
add_subdirectory("${TOBRIN_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_C_FLAGS_DEBUG "${tobrin_saved_c_debug}")
set(CMAKE_CXX_FLAGS_DEBUG "${tobrin_saved_cxx_debug}")
# GCC 12 at -O3 reports a write past a 72-byte block in ggml's Q4_0 repacking
# (repack.cpp, make_block_q4_0x4) that its loop bounds never reach.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET ggml-cpu)
    target_compile_options(ggml-cpu PRIVATE -Wno-stringop-overflow)
endif()

# The prebuilt sherpa-onnx C API. Both .so files stay in one folder because the
# library finds onnxruntime through its own $ORIGIN rpath.
add_library(sherpa_onnx SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx PROPERTIES
    IMPORTED_LOCATION "${TOBRIN_SHERPA_DIR}/libsherpa-onnx-c-api.so"
    IMPORTED_NO_SONAME OFF)
set(TOBRIN_SHERPA_LIB_DIR "${TOBRIN_SHERPA_DIR}")
list(APPEND CMAKE_BUILD_RPATH "${TOBRIN_SHERPA_DIR}")
