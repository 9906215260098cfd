# orla_add_test(<name> SOURCES <files...> LIBS <targets...> [QT] [LABELS <labels...>])
# Builds one GoogleTest binary and registers its cases with ctest. QT marks a binary that
# needs a QApplication: it runs offscreen and is discovered at test time.
function(orla_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ORLA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_QT)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  endif()
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# orla_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
function(orla_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORLA_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ORLA_FUZZERS ${name})
endfunction()
