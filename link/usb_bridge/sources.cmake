target_sources(voltaris_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AutoBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FtdiBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialBridge.cpp
)
