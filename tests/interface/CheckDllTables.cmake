# The export and import tables of a Windows DLL, as objdump -p prints them,
# against the interface: the export names exactly those in EXPORTS (plus any of
# ALLOWED), undecorated; the imported DLLs exactly those in IMPORTS (compared
# without case, as Windows does).
#   cmake -DOBJDUMP=<objdump> -DDLL=<file> -DEXPORTS=<names> -DALLOWED=<names>
#         -DIMPORTS=<dlls> -P CheckDllTables.cmake
# Prints both tables and one line per table naming what is missing and what is
# unexpected; fails when either differs.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump ERROR_VARIABLE error
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${error}")
endif()

# The export names: "\t[   n] Name" lines under "[Ordinal/Name Pointer] Table",
# up to the first empty line. A DLL that exports nothing has no such table.
set(exports)
string(FIND "${dump}" "[Ordinal/Name Pointer] Table\n" at)
if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry ${entries})
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
        list(APPEND exports ${name})
    endforeach()
endif()

set(imports)
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
foreach(entry ${entries})
    string(REGEX REPLACE "^DLL Name: " "" name "${entry}")
    string(TOLOWER "${name}" name)
    list(APPEND imports ${name})
endforeach()

# compare(<kind> <actual> <expected> <allowed>): sets <kind>_ok.
function(compare kind actual expected allowed)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${actual})
    set(unexpected ${actual})
    list(REMOVE_ITEM unexpected ${expected} ${allowed})
    list(JOIN missing " " missing)
    list(JOIN unexpected " " unexpected)
    message("${kind} missing: [${missing}] unexpected: [${unexpected}]")
    if(missing STREQUAL "" AND unexpected STREQUAL "")
        set(${kind}_ok TRUE PARENT_SCOPE)
    else()
        set(${kind}_ok FALSE PARENT_SCOPE)
    endif()
endfunction()

list(JOIN exports "\n  " listed)
message("${DLL} exports:\n  ${listed}")
list(JOIN imports "\n  " listed)
message("${DLL} imports:\n  ${listed}")
string(TOLOWER "${IMPORTS}" IMPORTS)
compare(exports "${exports}" "${EXPORTS}" "${ALLOWED}")
compare(imports "${imports}" "${IMPORTS}" "")
if(NOT exports_ok OR NOT imports_ok)
    message(FATAL_ERROR "${DLL}: the tables differ from the interface (see above)")
endif()
