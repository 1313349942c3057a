# Alarms: what is raised and cleared (the detectors, the journal) and where an
# alarm goes. QtCore only; the engine links it.
add_library(mirel_alarms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AlarmEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlarmJournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlarmDetectors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlarmCenter.cpp
)
target_include_directories(mirel_alarms PUBLIC ${PROJECT_SOURCE_DIR}/recorder)
target_link_libraries(mirel_alarms PUBLIC mirel_core Qt6::Core)
