# The off-site copies: the journals between recorder and archiver, and
# MirelArchive against real rclone remotes (rclone serve webdav on loopback,
# rclone's local backend).
mirel_test(test_archive SOURCES test_archive.cpp TestUtil.cpp)
if(TARGET MirelArchive)
  add_dependencies(test_archive MirelArchive)
endif()
