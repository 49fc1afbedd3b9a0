target_sources(vantrell_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AreaFacts.h
    ${CMAKE_CURRENT_LIST_DIR}/StationByte.h
    ${CMAKE_CURRENT_LIST_DIR}/Checksums.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameEncoding.h
    ${CMAKE_CURRENT_LIST_DIR}/FrameEncoding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModbusFrames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DescriptorFrames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReplyHeader.h
    ${CMAKE_CURRENT_LIST_DIR}/ReplyHeader.cpp)
