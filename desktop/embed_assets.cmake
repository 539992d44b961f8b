# tobrin_embed_assets(<target> FOLDER <dir> [DEPENDS ...])
# Builds a static library <target> holding the files of <dir> as a brotli table
# (the generated function `embedded_assets()`), regenerated when the folder changes.
function(tobrin_embed_assets target)
    cmake_parse_arguments(ARG "" "FOLDER;FUNCTION" "DEPENDS" ${ARGN})
    if(NOT ARG_FUNCTION)
        set(ARG_FUNCTION embedded_assets)
    endif()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ARG_FOLDER}/*")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    add_custom_command(OUTPUT "${output}"
        COMMAND tobrin_embed_assets "${ARG_FOLDER}" "${output}" "${ARG_FUNCTION}"
        DEPENDS tobrin_embed_assets ${inputs} ${ARG_DEPENDS}
        COMMENT "Embedding the files of ${ARG_FOLDER}"
        VERBATIM)
    add_library(${target} STATIC "${output}")
    target_link_libraries(${target} PUBLIC tobrin_desktop)
endfunction()
