# What `cmake --install` puts under the prefix, and the files an integrator
# builds against: the library (versioned file, SONAME and development link),
# the header, a CMake package and a pkg-config file, the guide, the example
# host, and the two programs. Every installed file that names a path names it
# relative to its own place, so an installed or unpacked tree works under any
# prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# libvantrell.so.0.1.0, SONAME libvantrell.so.0: the SONAME changes with the
# major version, which changes with the host interface.
set_target_properties(vantrell PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})

# The Qt Core the driver is built against is part of its interface (Qt objects
# cross it by pointer): whoever builds against the library gets the same one.
# The package finds it again as the build did: Qt 5 and a Qt 4 of its own
# qmake through find_package, a Qt 4 installed under VANTRELL_QT4_PREFIX as
# the same imported target over the same files.
get_target_property(vantrell_core_links vantrell_core INTERFACE_LINK_LIBRARIES)
if("Qt4::QtCore" IN_LIST vantrell_core_links)
    set(VANTRELL_QT_TARGET Qt4::QtCore)
    set(VANTRELL_QT_PC_REQUIRES "QtCore >= 4.8")
    if(VANTRELL_QT4_PREFIX)
        # A Qt 4 of its own prefix lies outside the system's library path: the
        # installed library names its directory as RUNPATH, so that it loads
        # with that Qt Core wherever it is installed (LD_LIBRARY_PATH still
        # wins; a host that has loaded its Qt 4 already shares the loaded one).
        if(NOT WIN32)
            get_target_property(vantrell_qt4_library Qt4::QtCore IMPORTED_LOCATION)
            get_filename_component(vantrell_qt4_libdir ${vantrell_qt4_library} DIRECTORY)
            set_target_properties(vantrell PROPERTIES INSTALL_RPATH ${vantrell_qt4_libdir})
            target_link_options(vantrell PRIVATE -Wl,--enable-new-dtags)
        endif()
        set(VANTRELL_QT_FIND_CODE "add_library(Qt4::QtCore SHARED IMPORTED)\n")
        foreach(property IMPORTED_LOCATION IMPORTED_IMPLIB INTERFACE_INCLUDE_DIRECTORIES
                         INTERFACE_COMPILE_DEFINITIONS)
            get_target_property(value Qt4::QtCore ${property})
            if(value)
                string(APPEND VANTRELL_QT_FIND_CODE
                       "    set_target_properties(Qt4::QtCore PROPERTIES ${property} \"${value}\")\n")
            endif()
        endforeach()
        string(STRIP "${VANTRELL_QT_FIND_CODE}" VANTRELL_QT_FIND_CODE)
    else()
        set(VANTRELL_QT_FIND_CODE "find_dependency(Qt4 4.8 COMPONENTS QtCore)")
    endif()
else()
    set(VANTRELL_QT_TARGET Qt5::Core)
    set(VANTRELL_QT_FIND_CODE
        "find_dependency(Qt5 ${Qt5Core_VERSION_MAJOR}.${Qt5Core_VERSION_MINOR} COMPONENTS Core)")
    set(VANTRELL_QT_PC_REQUIRES "Qt5Core >= ${Qt5Core_VERSION_MAJOR}.${Qt5Core_VERSION_MINOR}")
endif()

# The usage requirements of the library for a host that builds against it; the
# build tree offers the same target under the package's name.
target_include_directories(vantrell INTERFACE
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(vantrell INTERFACE ${VANTRELL_QT_TARGET})
# Qt Core is built for position-independent code and requires it of its users.
set_property(TARGET vantrell PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
add_library(Vantrell::vantrell ALIAS vantrell)

set(VANTRELL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrell)
set(VANTRELL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/libvantrell-dev)

# A sanitizer build is a test tree: its library links the sanitizer's runtime
# (under ThreadSanitizer also an interposer of the build's own), so it
# installs and packages nothing.
if(VANTRELL_SANITIZE)
    return()
endif()

install(TARGETS vantrell EXPORT VantrellTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(FILES include/vantrell.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(EXPORT VantrellTargets NAMESPACE Vantrell:: DESTINATION ${VANTRELL_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/VantrellConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VantrellConfig.cmake
                              INSTALL_DESTINATION ${VANTRELL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantrellConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantrellConfig.cmake
              ${PROJECT_BINARY_DIR}/VantrellConfigVersion.cmake
        DESTINATION ${VANTRELL_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own directory.
file(RELATIVE_PATH VANTRELL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VANTRELL_PC_TO_PREFIX "${VANTRELL_PC_TO_PREFIX}")
configure_file(cmake/vantrell.pc.in ${PROJECT_BINARY_DIR}/vantrell.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantrell.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES docs/INTEGRATION.md DESTINATION ${VANTRELL_DOC_DIR} COMPONENT development)
# Read by the guide: the line discipline of vantrell-host, the reference of
# what a host owns.
install(FILES host/runtime/LineDiscipline.h host/runtime/LineDiscipline.cpp
        DESTINATION ${VANTRELL_DOC_DIR}/reference COMPONENT development)
# The ThreadSanitizer interposer for hosts (cmake/TsanQtMutex.cmake), in a
# directory of its own: nothing links it unless asked to.
if(TARGET vantrell_tsan_qt)
    install(TARGETS vantrell_tsan_qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantrell
            COMPONENT development NAMELINK_SKIP)
endif()
install(FILES examples/minimal-host.cpp examples/CMakeLists.txt
        DESTINATION ${VANTRELL_DOC_DIR}/examples COMPONENT development)

# The programs need Qt 5 modules; a build against Qt 4 has the library only.
# Their manual pages are made from their --help texts (not in sanitizer
# builds, whose programs report on the runtime's behalf at exit).
if(TARGET vantrell-host)
    install(TARGETS vantrell-host vantrell-plcsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT tools)
    if(NOT VANTRELL_SANITIZE)
        set(vantrell_summary_vantrell-host "host stand-in and commissioning tool of the Vantrell PLC driver")
        set(vantrell_summary_vantrell-plcsim "simulated Modbus RTU PLC for the Vantrell PLC driver")
        set(vantrell_manpages)
        foreach(program vantrell-host vantrell-plcsim)
            set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
            add_custom_command(OUTPUT ${page}
                               COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                               COMMAND ${PROJECT_SOURCE_DIR}/cmake/manpage.sh
                                       $<TARGET_FILE:${program}> ${program}
                                       "${vantrell_summary_${program}}" ${page}
                               DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/manpage.sh
                               COMMENT "Manual page of ${program}")
            list(APPEND vantrell_manpages ${page})
        endforeach()
        add_custom_target(vantrell_manpages ALL DEPENDS ${vantrell_manpages})
        install(FILES ${vantrell_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
                COMPONENT tools)
        # A settings file to start from; its every key is in vantrell-host(1).
        install(FILES host/example-settings.json
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrell-tools/examples COMPONENT tools)
    endif()
endif()

include(cmake/Packages.cmake)
