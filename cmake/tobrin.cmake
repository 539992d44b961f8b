# Shared build settings for our own targets. Outside code (whisper.cpp) is built
# with its own flags and never with -Werror.
set(TOBRIN_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# GCC 12 at -O3 warns of overlapping copies inside libstdc++'s own string assignment
# once enough is inlined (GCC bug 105651), so whether a release build passes would
# depend on how a unity batch falls; GCC 13 no longer gives it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND TOBRIN_WARNINGS -Wno-restrict)
endif()

if(TOBRIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Unity builds. Most of a debug translation unit's compile time goes to parsing and
# instantiating the same standard library, nlohmann/json, fmt and GoogleTest templates
# again; compiling a target's files in batches does that once a batch (a quarter of the
# CPU time, measured; precompiled headers measured slower with GCC, as each file still
# instantiates what the header asks for). Files of one target share a batch, so names
# private to a file (anonymous namespaces, statics) must not repeat within a target.
option(TOBRIN_UNITY "Compile each target's files in batches" ON)
set(TOBRIN_UNITY_BATCH_SIZE 16)

function(tobrin_use_unity target)
    if(TOBRIN_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOBRIN_UNITY_BATCH_SIZE})
        # GCC takes a batched file for a header and warns of a type from its anonymous
        # namespace used as a base, which is what every test fixture does.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# tobrin_library(<target> [SOURCES ...] [DEPS ...])
# A library of one layout folder: its sources beside the headers, include root at the
# repository top so headers are included as "tobrin-store/settings.h".
function(tobrin_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE ${TOBRIN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tobrin_use_unity(${target})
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
    if(NOT TOBRIN_TESTS)
        # Declared, so that folders can still add sources and settings to it, but never built.
        add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${target} PRIVATE ${ARG_DEPS})
        return()
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE ${TOBRIN_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    tobrin_use_unity(${target})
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
    # A unit test program runs whole, as one entry: starting a sanitized program that
    # maps the whole toolkit costs about a second, more than most cases take, and a
    # program of 200 cases paid it 200 times. A failure still names its case in the
    # output. Desktop and end-to-end cases keep one entry each: they take turns on the
    # shared desktop, and each starts programs of its own.
    if(ARG_LABEL STREQUAL "unit" AND NOT ARG_LOCK)
        add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL})
        return()
    endif()
    gtest_discover_tests(${target}
        PROPERTIES LABELS ${ARG_LABEL} ${lock}
        DISCOVERY_TIMEOUT 60)
endfunction()

# Stops the configuration when a target includes a fake that has code of its own
# (platform/fake/<name>.cpp) without linking tobrin_platform_fake: the fake's functions
# would otherwise come from whatever another library happened to pull in, or from
# nowhere once that changes. Run once every folder has added its targets.
function(tobrin_check_fake_links)
    file(GLOB fake_sources "${PROJECT_SOURCE_DIR}/platform/fake/*.cpp")
    set(fakes_with_code)
    foreach(source IN LISTS fake_sources)
        get_filename_component(name "${source}" NAME_WE)
        list(APPEND fakes_with_code "platform/fake/${name}.h")
    endforeach()
    # Every folder of the build, nested ones too (app/ has one per area).
    get_property(folders DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
    set(pending ${folders})
    while(pending)
        list(POP_FRONT pending folder)
        get_property(nested DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${nested})
        list(APPEND pending ${nested})
    endwhile()
    foreach(folder IN LISTS folders)
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "EXECUTABLE" OR target STREQUAL "tobrin_platform_fake")
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            get_target_property(links ${target} LINK_LIBRARIES)
            foreach(source IN LISTS sources)
                if(NOT IS_ABSOLUTE "${source}")
                    set(source "${folder}/${source}")
                endif()
                if(NOT source MATCHES "\\.(cpp|h)$" OR NOT EXISTS "${source}")
                    continue()
                endif()
                file(STRINGS "${source}" includes REGEX "^#include \"platform/fake/")
                foreach(line IN LISTS includes)
                    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
                    if(header IN_LIST fakes_with_code AND NOT "tobrin_platform_fake" IN_LIST links)
                        message(FATAL_ERROR "${target}: ${source} includes ${header}; link tobrin_platform_fake")
                    endif()
                endforeach()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# The sources of every batched target, one "target<TAB>file" line each, for
# tools/check_unity_names.py: the test that fails when two files of one target share a
# file-private name, wherever the batches happen to fall. Run once every folder has
# added its targets.
function(tobrin_list_unity_sources)
    set(folders "${PROJECT_SOURCE_DIR}")
    set(pending "${PROJECT_SOURCE_DIR}")
    while(pending)
        list(POP_FRONT pending folder)
        get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${children})
        list(APPEND pending ${children})
    endwhile()
    set(lines "")
    foreach(folder IN LISTS folders)
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(unity ${target} UNITY_BUILD)
            if(NOT unity)
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            get_target_property(target_folder ${target} SOURCE_DIR)
            foreach(source IN LISTS sources)
                if(NOT IS_ABSOLUTE "${source}")
                    set(source "${target_folder}/${source}")
                endif()
                if(source MATCHES "\\.cpp$")
                    string(APPEND lines "${target}\t${source}\n")
                endif()
            endforeach()
        endforeach()
    endforeach()
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/unity_sources.txt" CONTENT "${lines}" @ONLY)
endfunction()
