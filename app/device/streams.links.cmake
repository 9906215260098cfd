# Live and recorded streams, PTZ, record and log lists, data dispatch: the device SDK only.
target_link_libraries(orla_device PUBLIC orla_interfaces orla_linkvane)
