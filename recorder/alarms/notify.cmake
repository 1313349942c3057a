# Where alarms go beyond the journal: the webhook and the mail settings (libcurl
# checks their URLs).
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
add_library(mirel_alarmnotify STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NotifySettings.cpp
)
target_include_directories(mirel_alarmnotify PUBLIC ${PROJECT_SOURCE_DIR}/recorder)
target_link_libraries(mirel_alarmnotify PUBLIC mirel_alarms mirel_core CURL::libcurl Threads::Threads)
