# The demo end to end through the product window. It builds the demo build (build-demo) first;
# it prints on the bench queues and looks at what reached them, so it runs alone.
tavlo_python_test(demo_test ${CMAKE_CURRENT_LIST_DIR}/demo_test.py RUN_SERIAL TIMEOUT 1800
  ARGS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/artifacts/demo)
