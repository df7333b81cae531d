# The desk page against the bench's CUPS in the real window: the ui test host with its CUPS
# origin at the bench (add, properties, pause and requeue through the page, read back from CUPS).
# Screenshots and logs land in <build>/artifacts/ui/bench. Skips (77) without the bench.
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME ui_bench_webview_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ui_bench_webview_test.py
      $<TARGET_FILE:ui_host> ${PROJECT_BINARY_DIR}/artifacts/ui/bench)
  set_tests_properties(ui_bench_webview_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
