# The desktop layer against real WebKit: a test host program (not the product) under a private
# Xvfb, driven by WebKitWebDriver and selenium from Debian's python3. The screenshot and the
# driver's log land in <build>/artifacts/desktop.
add_executable(webview_host ${CMAKE_CURRENT_LIST_DIR}/webview_host.cpp)
target_link_libraries(webview_host PRIVATE tavlo_desktop)
find_program(TAVLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME webview_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/webview_test.py
      $<TARGET_FILE:webview_host> ${PROJECT_BINARY_DIR}/artifacts/desktop)
  set_tests_properties(webview_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
