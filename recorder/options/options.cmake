# The checks of the pages' values: plain C++, tested without a display.
add_library(mirel_recoptchecks STATIC options/OptionChecks.cpp)
target_include_directories(mirel_recoptchecks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_recoptchecks PUBLIC mirel_core)

# The options dialog and the day-plan grid (a view over the settings core;
# it tells the running engine about a save).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(mirel_recoptions STATIC
  options/PlanEdit.cpp
  options/PlanGrid.cpp
  options/PlanRows.cpp
  options/OptionsBoxes.cpp
  options/FrOpt.cpp
  options/FrOptGrid.cpp
  options/Options.cpp
)
set_target_properties(mirel_recoptions PROPERTIES AUTOMOC ON)
target_include_directories(mirel_recoptions PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_recoptions PUBLIC mirel_recoptchecks mirel_widgets mirel_recengine Qt6::Widgets)
