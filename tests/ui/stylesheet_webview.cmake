# The stylesheet against real WebKit: a test host drawing the real sheet over a fixed page, read
# through WebKitWebDriver and selenium under a private Xvfb (the desktop layer's harness). The
# screenshots and logs land in <build>/artifacts/stylesheet.
add_executable(stylesheet_host ${CMAKE_CURRENT_LIST_DIR}/stylesheet_host.cpp)
tavlo_layer(stylesheet_host tests/ui)
target_link_libraries(stylesheet_host PRIVATE tavlo_ui)
target_include_directories(stylesheet_host PRIVATE ${PROJECT_SOURCE_DIR}/tests)
tavlo_python_test(stylesheet_webview_test ${CMAKE_CURRENT_LIST_DIR}/stylesheet_webview_test.py
  TIMEOUT 300 ARGS $<TARGET_FILE:stylesheet_host> ${PROJECT_BINARY_DIR}/artifacts/stylesheet)
