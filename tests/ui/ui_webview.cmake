# The desk page against real WebKit: a test host program (not the product) running the real root
# component under a private Xvfb, driven by WebKitWebDriver and selenium from Debian's python3.
# Screenshots of every state, the driver's log and the host's log land in <build>/artifacts/ui.
add_executable(ui_host ${CMAKE_CURRENT_LIST_DIR}/ui_host.cpp)
tavlo_layer(ui_host tests/ui)
target_link_libraries(ui_host PRIVATE tavlo_ui tavlo_fake_ipp tavlo_test_support)
tavlo_python_test(ui_webview_test ${CMAKE_CURRENT_LIST_DIR}/ui_webview_test.py TIMEOUT 600
  ARGS $<TARGET_FILE:ui_host> ${PROJECT_BINARY_DIR}/artifacts/ui)
# The jobs page with a few thousand files: rows drawn as the view scrolls, read through AT-SPI on
# an accessibility bus of the test's own.
tavlo_python_test(jobs_list_webview_test ${CMAKE_CURRENT_LIST_DIR}/jobs_list_webview_test.py TIMEOUT 600
  ARGS $<TARGET_FILE:ui_host> ${PROJECT_BINARY_DIR}/artifacts/ui/jobs-list)
