# A build without tests (TOBRIN_TESTS OFF) builds the program alone. Left out of its
# default target: the programs of the tests (those whose own sources all sit in a
# tests/ folder: a window to type into, a probe, a test shell) and every static
# library, which is still built wherever something in the build links it.
# Run once every folder has added its targets.
function(tobrin_leave_out_test_programs)
    set(folders "${PROJECT_SOURCE_DIR}")
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                get_target_property(sources ${target} SOURCES)
                list(FILTER sources EXCLUDE REGEX "(^|/)tests/[^/]+$")
                if(sources)
                    continue()
                endif()
            elseif(NOT type STREQUAL "STATIC_LIBRARY")
                continue()
            endif()
            set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
        endforeach()
    endwhile()
endfunction()
