# The stylesheet against real WebKit: a test host drawing the real sheet over a fixed page, read
# through WebKitWebDriver and selenium under a private Xvfb (the desktop layer's harness). The
# screenshots and logs land in <build>/artifacts/stylesheet.
add_executable(stylesheet_host ${CMAKE_CURRENT_LIST_DIR}/stylesheet_host.cpp)
target_link_libraries(stylesheet_host PRIVATE tavlo_ui)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME stylesheet_webview_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/stylesheet_webview_test.py
      $<TARGET_FILE:stylesheet_host> ${PROJECT_BINARY_DIR}/artifacts/stylesheet)
  set_tests_properties(stylesheet_webview_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
