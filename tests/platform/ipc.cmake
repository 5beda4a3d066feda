# Stand-ins for events, sockets, processes and desktop notifications; the
# notification tests run a private dbus-daemon with a fake server of ours.
halvane_test(test_platform_ipc
  SOURCES IpcPlatformTest.cpp DesktopNotificationsTest.cpp FakeNotificationServer.cpp
  LIBS halvane_core halvane_platform)
