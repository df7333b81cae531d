# The desk page against real WebKit: a test host program (not the product) running the real root
# component under a private Xvfb, driven by WebKitWebDriver and selenium from Debian's python3.
# Screenshots of every state, the driver's log and the host's log land in <build>/artifacts/ui.
add_executable(ui_host ${CMAKE_CURRENT_LIST_DIR}/ui_host.cpp)
target_link_libraries(ui_host PRIVATE tavlo_ui tavlo_fake_ipp tavlo_test_support)
find_program(TAVLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME ui_webview_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ui_webview_test.py
      $<TARGET_FILE:ui_host> ${PROJECT_BINARY_DIR}/artifacts/ui)
  set_tests_properties(ui_webview_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
