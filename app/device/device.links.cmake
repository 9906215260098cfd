# Device connection, manager and threads.
target_link_libraries(orla_device PUBLIC orla_interfaces orla_linkvane)
# The unit tests drive real connections against the in-process recorder simulator.
if(ORLA_BUILD_TOOLS)
  list(APPEND ORLA_DEVICE_TEST_LINKS orla_recorder_sim)
endif()
