# The local demo's remote peers (queue API, order service, file store, webhook sink) as one
# program for scripts/demo, and the end-to-end test that runs the demo headless.
add_executable(tavlo_demo_services
  ${PROJECT_SOURCE_DIR}/demo/demo_services.cpp
  ${PROJECT_SOURCE_DIR}/demo/demo_samples.cpp
  ${PROJECT_SOURCE_DIR}/demo/sample_pdf.cpp)
target_include_directories(tavlo_demo_services PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tavlo_demo_services PRIVATE tavlo_test_support PkgConfig::QPDF)

# The demo end to end through the product window. It builds the demo build (build-demo) first;
# it prints on the bench queues and looks at what reached them, so it runs alone.
find_program(TAVLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME demo_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/demo_test.py
      ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/artifacts/demo)
  set_tests_properties(demo_test PROPERTIES RUN_SERIAL ON TIMEOUT 1800 SKIP_RETURN_CODE 77)
endif()
