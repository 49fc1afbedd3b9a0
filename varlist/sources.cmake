target_sources(vantrell_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AddressConversion.h
    ${CMAKE_CURRENT_LIST_DIR}/AddressConversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestUnits.h
    ${CMAKE_CURRENT_LIST_DIR}/CyclicList.h
    ${CMAKE_CURRENT_LIST_DIR}/CyclicList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WriteQueue.h
    ${CMAKE_CURRENT_LIST_DIR}/WriteQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReadList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Queues.cpp)
