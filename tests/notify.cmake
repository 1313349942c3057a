# Alarm notifications: webhook and mail against real peers on loopback (a
# receiver in the test, Debian's aiosmtpd), and the [ALARMS] settings.
if(TARGET mirel_alarmnotify)
  mirel_test(test_alarm_notify SOURCES test_alarm_notify.cpp TestUtil.cpp)
  target_link_libraries(test_alarm_notify PRIVATE mirel_alarmnotify)
  target_compile_definitions(test_alarm_notify PRIVATE
    NOTIFY_SMTP_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/notify_smtp.py")
endif()
