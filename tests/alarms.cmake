# Alarms: the detectors as a table of synthetic ticks, the [ALARMS] settings,
# the journal (torn lines, pruning, active alarms).
mirel_test(test_alarms SOURCES test_alarms.cpp TestUtil.cpp)
target_link_libraries(test_alarms PRIVATE mirel_alarms)
