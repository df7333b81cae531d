# The desktop layer against real WebKit: a test host program (not the product) under a private
# Xvfb, driven by WebKitWebDriver and selenium from Debian's python3. The screenshot and the
# driver's log land in <build>/artifacts/desktop.
add_executable(webview_host ${CMAKE_CURRENT_LIST_DIR}/webview_host.cpp)
tavlo_layer(webview_host tests/desktop)
target_link_libraries(webview_host PRIVATE tavlo_desktop)
target_include_directories(webview_host PRIVATE ${PROJECT_SOURCE_DIR}/tests)
tavlo_python_test(webview_test ${CMAKE_CURRENT_LIST_DIR}/webview_test.py TIMEOUT 600
  ARGS $<TARGET_FILE:webview_host> ${PROJECT_BINARY_DIR}/artifacts/desktop)
# The scripts above and the other window tests skip without their tools, but fail in CI.
tavlo_python_test(webview_missing_tool_test ${CMAKE_CURRENT_LIST_DIR}/missing_tool_test.py
  TIMEOUT 300 ARGS ${PROJECT_SOURCE_DIR})
