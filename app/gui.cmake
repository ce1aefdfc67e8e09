# The window program. Everything with behaviour is in voltaris_core; these
# files only put it on screen.
set(VOLTARIS_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LedIndicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasurePage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalPipe.cpp
  ${PROJECT_SOURCE_DIR}/resources/MainWindow.ui
  ${PROJECT_SOURCE_DIR}/resources/voltaris.qrc
)

# The window without main(), shared by the program and the GUI tests. An
# object library, so the compiled-in resources are never dropped by the linker.
add_library(voltaris_gui OBJECT ${VOLTARIS_GUI_SOURCES})
set_target_properties(voltaris_gui PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
target_link_libraries(voltaris_gui PUBLIC voltaris_core Qt6::Widgets Qt6::Svg Qt6::SvgWidgets)

target_sources(voltaris PRIVATE ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(voltaris PRIVATE voltaris_gui)
