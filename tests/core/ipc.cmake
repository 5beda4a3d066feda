# Inter-process services: global notifications, elevated session and file
# operations, toasts.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/halvane-event ${CMAKE_BINARY_DIR}/tools-build/halvane-event)

# Stands in for the application's executable as the elevated second instance.
add_executable(halvane_elevated_peer ElevatedPeerMain.cpp)
target_compile_options(halvane_elevated_peer PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(halvane_elevated_peer PRIVATE halvane_core)

halvane_test(test_elevated
  SOURCES ElevatedSessionTest.cpp ElevatedFileOperationsTest.cpp
  LIBS halvane_core)
add_dependencies(test_elevated halvane_elevated_peer)

halvane_test(test_global_notifications SOURCES GlobalNotificationsTest.cpp LIBS halvane_core)
add_dependencies(test_global_notifications halvane-event)

halvane_test(test_toasts SOURCES ToastsTest.cpp LIBS halvane_core)
target_compile_definitions(test_global_notifications PRIVATE HALVANE_EVENT_TOOL="$<TARGET_FILE:halvane-event>")
