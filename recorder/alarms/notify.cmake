# Where alarms go beyond the journal: the webhook and the mail (libcurl), on a
# worker thread of their own.
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
add_library(mirel_alarmnotify STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NotifySettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlarmNotify.cpp
)
target_include_directories(mirel_alarmnotify PUBLIC ${PROJECT_SOURCE_DIR}/recorder)
target_link_libraries(mirel_alarmnotify PUBLIC mirel_alarms mirel_core CURL::libcurl Threads::Threads)
