target_sources(vantrell_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestBuilding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegisterAccess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VariableLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Completion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReplyHandling.cpp)
