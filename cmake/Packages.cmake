# Debian packages of the installed set (scripts/make-packages.sh builds them):
#   libvantrell0     the library
#   libvantrell-dev  header, CMake and pkg-config files, guide, example host
#   vantrell-tools   vantrell-host and vantrell-plcsim
# Their dependencies on Debian's Qt and libmodbus packages are computed from
# the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VENDOR "Vantrell developers")
set(CPACK_PACKAGE_CONTACT "Vantrell maintainers <maintainers@vantrell.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The 32-bit tree (cmake/i386-toolchain.cmake) is built on an amd64 machine.
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

set(vantrell_deb_version ${PROJECT_VERSION})
if(VANTRELL_QT_TARGET STREQUAL "Qt4::QtCore")
    set(vantrell_qt_dev libqt4-dev)
else()
    set(vantrell_qt_dev qtbase5-dev)
endif()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvantrell0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file: a package built against this version needs at least this
# version. The trigger has ldconfig refresh its cache for the new SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "PLC communication driver for HMI runtimes
Vantrell is a shared library that an HMI runtime loads to exchange data with
programmable logic controllers over one serial link. It speaks Modbus RTU as
a master or a packed-descriptor frame family, keeps a local image of the
PLC's memory and reports every exchange with a status code. The runtime owns
the port and the timing.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvantrell-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvantrell0 (= ${vantrell_deb_version}), ${vantrell_qt_dev}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "PLC communication driver for HMI runtimes - development files
The header of the driver's host interface, the CMake package
(find_package(Vantrell)) and the pkg-config file (vantrell), the
integration guide for runtime developers and a minimal example host.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vantrell-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# vantrell-host loads the library at run time, so dpkg-shlibdeps cannot see
# that dependency.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvantrell0 (= ${vantrell_deb_version})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "PLC communication driver for HMI runtimes - host stand-in and simulated PLC
vantrell-host loads the driver as an HMI runtime does, polls a PLC over a
serial line or TCP and shows the values; it is a commissioning tool and the
reference for the host's line discipline. vantrell-plcsim is a simulated
Modbus RTU PLC on a pseudo-terminal, serial device or TCP port.")

# Every package carries its copyright file and the project's changelog, whose
# newest entry must be the version the header states.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog vantrell_changelog_head LIMIT_COUNT 1)
if(NOT vantrell_changelog_head MATCHES "^vantrell \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins with \"${vantrell_changelog_head}\", "
                        "not an entry for ${PROJECT_VERSION} (include/vantrell.h)")
endif()
set(vantrell_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9 -n -c
                INPUT_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${vantrell_changelog} RESULT_VARIABLE vantrell_gzip_result)
if(NOT vantrell_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of cmake/debian/changelog failed: ${vantrell_gzip_result}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS cmake/debian/changelog)
foreach(component library development tools)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES cmake/debian/copyright ${vantrell_changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
