# Shared build settings for our own targets. Outside code (whisper.cpp) is built
# with its own flags and never with -Werror.
set(TOBRIN_WARNINGS -Wall -Wextra -Wpedantic -Werror)

if(TOBRIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# tobrin_library(<target> [SOURCES ...] [DEPS ...])
# A library of one layout folder: its sources beside the headers, include root at the
# repository top so headers are included as "tobrin-store/settings.h".
function(tobrin_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE ${TOBRIN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tobrin_test(<target> LABEL unit|desktop|e2e [LOCK <name>] SOURCES ... DEPS ...)
# LOCK keeps the program's tests from running beside others holding the same lock
# (desktop tests share one by default). whisper.cpp's worker threads spin while they
# wait, so two transcriptions side by side slow each other down many times over.
function(tobrin_test target)
    cmake_parse_arguments(ARG "" "LABEL;LOCK" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE ${TOBRIN_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Desktop tests share one X server, keyring and sound server: one at a time.
    set(lock "")
    if(ARG_LOCK)
        set(lock RESOURCE_LOCK ${ARG_LOCK})
    elseif(NOT ARG_LABEL STREQUAL "unit")
        set(lock RESOURCE_LOCK desktop)
    endif()
    # whisper.cpp's OpenMP workers spin at every barrier of a graph; beside other
    # tests they burn their time slices waiting for a descheduled peer (a loaded
    # machine ran the engine tests twenty times slower). Passive waiting costs one
    # wake-up per barrier.
    if(ARG_LOCK STREQUAL "whisper")
        list(APPEND lock ENVIRONMENT OMP_WAIT_POLICY=PASSIVE)
    endif()
    gtest_discover_tests(${target}
        PROPERTIES LABELS ${ARG_LABEL} ${lock}
        DISCOVERY_TIMEOUT 60)
endfunction()
