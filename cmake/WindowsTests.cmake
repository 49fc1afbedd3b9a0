# Windows test programs cross-built on Linux run under Wine (cmake/wine-run.sh),
# in a Wine prefix of the build tree's own, finding QtCore4.dll and the
# compiler's runtime DLLs in the directory of the QtCore4.dll linked, and
# vantrell.dll in the build tree. Tests that need POSIX facilities carry the
# label "posix" and are left out of the Windows runs (ctest -LE posix).
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    get_target_property(vantrell_qt_dll ${VANTRELL_QT_CORE} IMPORTED_LOCATION)
    get_filename_component(vantrell_qt_bin ${vantrell_qt_dll} DIRECTORY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
        ${PROJECT_BINARY_DIR}/wine-prefix ${vantrell_qt_bin}:$<TARGET_FILE_DIR:vantrell>)
    # The prefix is made now, once, before any program lists its tests; a
    # machine without Wine fails here, saying so.
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
                            ${PROJECT_BINARY_DIR}/wine-prefix "" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot make the Wine prefix ${PROJECT_BINARY_DIR}/wine-prefix "
                            "(is wine installed? scripts/install-deps.sh installs it)")
    endif()
endif()
# Listing a program's tests starts Wine (the first start also makes the
# prefix), which on a busy machine takes longer than the 5 s GoogleTest allows
# by default; the module reads its time-out only from each call.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    function(gtest_discover_tests target)
        _gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 120)
    endfunction()
endif()
