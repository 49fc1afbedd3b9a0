target_sources(vantrell_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/RegisterImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlockCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReplyDecoding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WriteThrough.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostAccess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageStore.h)
