# The Qt Core the driver library is built against. A host hands QStrings and
# QByteArrays across the interface, so a host and its driver must share one Qt
# Core: build the library for the Qt the host runs, Qt 5 (the default) or
# Qt 4.8. VANTRELL_QT_CORE names the imported target to link.
#
# Qt 4.8 comes from VANTRELL_QT4_PREFIX (an installed Qt 4.8 with
# include/QtCore and lib/libQtCore.so.4, or bin/QtCore4.dll and
# lib/libQtCore4.a for Windows) or, when that is empty, from CMake's FindQt4
# over the qmake given by QT_QMAKE_EXECUTABLE (or the first qmake on the PATH).
set(VANTRELL_QT 5 CACHE STRING "Qt major version of the driver library: 5 or 4")
set_property(CACHE VANTRELL_QT PROPERTY STRINGS 5 4)
set(VANTRELL_QT4_PREFIX "" CACHE PATH
    "Installed Qt 4.8 for VANTRELL_QT=4; empty: FindQt4 over QT_QMAKE_EXECUTABLE")

# Qt4::QtCore over an installed prefix, without qmake (a cross-built Qt's
# qmake describes the target, which FindQt4 does not expect).
function(vantrell_import_qt4_core prefix)
    set(qglobal ${prefix}/include/QtCore/qglobal.h)
    if(NOT EXISTS ${qglobal})
        message(FATAL_ERROR "VANTRELL_QT4_PREFIX=${prefix} holds no Qt 4 (no "
                            "include/QtCore/qglobal.h): give the directory Qt 4.8 was installed into")
    endif()
    file(STRINGS ${qglobal} version REGEX "^#define QT_VERSION_STR")
    if(NOT version MATCHES "\"4\\.8\\.[0-9]+\"")
        message(FATAL_ERROR "VANTRELL_QT4_PREFIX=${prefix} holds ${version}: Qt 4.8 is needed")
    endif()
    add_library(Qt4::QtCore SHARED IMPORTED GLOBAL)
    set_target_properties(Qt4::QtCore PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                          "${prefix}/include;${prefix}/include/QtCore")
    if(WIN32)
        set_target_properties(Qt4::QtCore PROPERTIES
                              IMPORTED_LOCATION ${prefix}/bin/QtCore4.dll
                              IMPORTED_IMPLIB ${prefix}/lib/libQtCore4.a
                              INTERFACE_COMPILE_DEFINITIONS QT_DLL)
    else()
        set_target_properties(Qt4::QtCore PROPERTIES IMPORTED_LOCATION
                              ${prefix}/lib/libQtCore.so.4)
    endif()
    get_target_property(library Qt4::QtCore IMPORTED_LOCATION)
    if(NOT EXISTS ${library})
        message(FATAL_ERROR "VANTRELL_QT4_PREFIX=${prefix} has no ${library}")
    endif()
endfunction()

if(VANTRELL_QT STREQUAL "5")
    find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
    set(VANTRELL_QT_CORE Qt5::Core)
elseif(VANTRELL_QT STREQUAL "4")
    if(VANTRELL_QT4_PREFIX)
        vantrell_import_qt4_core(${VANTRELL_QT4_PREFIX})
    else()
        find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore)
    endif()
    set(VANTRELL_QT_CORE Qt4::QtCore)
    message(STATUS "Driver library built against Qt 4.8; host, simulator, benchmarks and "
                   "fuzzers need Qt 5 and are left out")
else()
    message(FATAL_ERROR "VANTRELL_QT is \"${VANTRELL_QT}\": allowed values are 5 and 4")
endif()
