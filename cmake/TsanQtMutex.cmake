# Qt's mutexes made visible to ThreadSanitizer (see tsan/QtMutexAnnotations.cpp),
# for this tree's thread-sanitizer build and for hosts that check themselves
# with it (installed with the development files, docs/INTEGRATION.md,
# "Checking your host"). The interposer itself is not instrumented: it only
# tells the sanitizer what Qt's calls did, through the sanitizer's interface
# functions, which the program's sanitizer runtime provides when it is
# loaded; so it builds with any compiler and any flags, GCC's and clang's
# runtimes both serve it, and it must not be linked with --no-undefined.
# Qt 5 only: it binds to Qt Core's versioned symbols.
if(VANTRELL_QT STREQUAL "5" AND NOT WIN32)
    add_library(vantrell_tsan_qt SHARED ${CMAKE_CURRENT_LIST_DIR}/tsan/QtMutexAnnotations.cpp)
    set_target_properties(vantrell_tsan_qt PROPERTIES OUTPUT_NAME vantrell-tsan-qt)
    target_compile_options(vantrell_tsan_qt PRIVATE -fno-sanitize=all)
    target_link_libraries(vantrell_tsan_qt PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
    target_link_options(vantrell_tsan_qt PRIVATE -fno-sanitize=all
                        -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/tsan/qt-mutex.map)
    set_property(TARGET vantrell_tsan_qt APPEND PROPERTY LINK_DEPENDS
                 ${CMAKE_CURRENT_LIST_DIR}/tsan/qt-mutex.map)
endif()
# In this tree's thread-sanitizer build every target made after this point
# links the interposer ahead of Qt Core, so that calls from the program, from
# the driver library and from anything the program loads reach it first.
if(VANTRELL_SANITIZE MATCHES "thread")
    link_libraries(vantrell_tsan_qt)
endif()
