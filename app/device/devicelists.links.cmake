# The device-list file, the label registry and the label operation queue.
find_package(pugixml REQUIRED)
target_link_libraries(orla_device PUBLIC orla_disk orla_interfaces orla_verbalo PRIVATE pugixml::pugixml)
list(APPEND ORLA_DEVICE_TEST_LINKS pugixml::pugixml)
