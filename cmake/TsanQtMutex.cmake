# Thread-sanitizer builds: Qt's mutexes made visible to the sanitizer (see
# tsan/QtMutexAnnotations.cpp). Every target made after this point links the
# interposer ahead of Qt Core, so that calls from the program, from the driver
# library and from anything the program loads reach it first.
if(VANTRELL_SANITIZE MATCHES "thread")
    add_library(vantrell_tsan_qt SHARED ${CMAKE_CURRENT_LIST_DIR}/tsan/QtMutexAnnotations.cpp)
    target_link_libraries(vantrell_tsan_qt PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
    target_link_options(vantrell_tsan_qt PRIVATE
                        -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/tsan/qt-mutex.map)
    set_property(TARGET vantrell_tsan_qt APPEND PROPERTY LINK_DEPENDS
                 ${CMAKE_CURRENT_LIST_DIR}/tsan/qt-mutex.map)
    link_libraries(vantrell_tsan_qt)
endif()
