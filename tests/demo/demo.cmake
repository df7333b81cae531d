# The local demo's remote peers (queue API, order service, file store, webhook sink) as one
# program for scripts/demo, and the end-to-end test that runs the demo headless.
add_executable(tavlo_demo_services
  ${CMAKE_CURRENT_LIST_DIR}/demo_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_pdf.cpp)
target_link_libraries(tavlo_demo_services PRIVATE tavlo_test_support PkgConfig::QPDF)

# The demo end to end through the product window. It builds the demo build (build-demo) first;
# it prints on the bench queues and looks at what reached them, so it runs alone.
tavlo_python_test(demo_test ${CMAKE_CURRENT_LIST_DIR}/demo_test.py RUN_SERIAL TIMEOUT 1800
  ARGS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/artifacts/demo)
