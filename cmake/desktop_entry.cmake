# The installed desktop entry, finished at installation, when the prefix is known.
# The install step includes this file with TOBRIN_ENTRY_TEMPLATE (the entry with
# @TOBRIN_EXEC@ still open) and TOBRIN_ENTRY_FILE (where the finished entry goes in the
# build tree) set, then calls tobrin_install_desktop_entry(); the install test calls
# tobrin_write_desktop_entry() for prefixes CMake cannot install into.
#
# An Exec value is read through two layers, in this order: the key file's escapes
# (\\, \s, \n, \t, \r), then the Exec key's quoting (an argument holding a reserved
# character goes in double quotes, where ", `, $ and \ take a backslash; % is doubled as
# it starts a field code). A prefix may hold any of these characters.

string(ASCII 36 tobrin_dollar)
set(tobrin_exec_reserved " \t\n\"'\\><~|&;${tobrin_dollar}*?#()`=%")

# One argument as the Exec key takes it (before the key file's escaping).
function(tobrin_exec_argument out_var argument)
    set(reserved FALSE)
    set(quoted "")
    string(LENGTH "${argument}" length)
    if(length EQUAL 0)
        set(reserved TRUE)
    else()
        math(EXPR last "${length} - 1")
        foreach(index RANGE ${last})
            string(SUBSTRING "${argument}" ${index} 1 c)
            string(FIND "${tobrin_exec_reserved}" "${c}" found)
            if(NOT found EQUAL -1)
                set(reserved TRUE)
            endif()
            if(c STREQUAL "\"" OR c STREQUAL "`" OR c STREQUAL "${tobrin_dollar}" OR c STREQUAL "\\")
                string(APPEND quoted "\\")
            elseif(c STREQUAL "%")
                string(APPEND quoted "%")
            endif()
            string(APPEND quoted "${c}")
        endforeach()
    endif()
    if(reserved)
        set(${out_var} "\"${quoted}\"" PARENT_SCOPE)
    else()
        set(${out_var} "${argument}" PARENT_SCOPE)
    endif()
endfunction()

# A string value with the key file's escapes.
function(tobrin_key_file_escape out_var value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    if(value MATCHES "^ ")
        string(REGEX REPLACE "^ " "\\\\s" value "${value}")
    endif()
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# The entry of a program installed under `prefix`, written to `file`.
function(tobrin_write_desktop_entry template file prefix)
    tobrin_exec_argument(exec "${prefix}/bin/tobrin")
    tobrin_key_file_escape(exec "${exec}")
    file(READ "${template}" entry)
    string(REPLACE "@TOBRIN_EXEC@" "${exec}" entry "${entry}")
    file(WRITE "${file}" "${entry}")
endfunction()

# A macro: file(INSTALL) lists what it installs in the caller's scope, which is the one
# install_manifest.txt is written from.
macro(tobrin_install_desktop_entry)
    get_filename_component(tobrin_entry_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    tobrin_write_desktop_entry("${TOBRIN_ENTRY_TEMPLATE}" "${TOBRIN_ENTRY_FILE}" "${tobrin_entry_prefix}")
    # file(INSTALL) adds DESTDIR and lists the file in install_manifest.txt.
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${TOBRIN_ENTRY_FILE}")
endmacro()
