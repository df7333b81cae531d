# The demo end to end through the product window. It builds the demo build (build-demo) first;
# it prints on the bench queues and looks at what reached them, so it runs alone.
find_program(TAVLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME demo_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/demo_test.py
      ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/artifacts/demo)
  set_tests_properties(demo_test PROPERTIES RUN_SERIAL ON TIMEOUT 1800 SKIP_RETURN_CODE 77)
endif()
