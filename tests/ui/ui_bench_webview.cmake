# The desk page against the bench's CUPS in the real window: the ui test host with its CUPS
# origin at the bench (add, properties, pause and requeue through the page, read back from CUPS).
# Screenshots and logs land in <build>/artifacts/ui/bench. Skips (77) without the bench,
# except in CI.
tavlo_python_test(ui_bench_webview_test ${CMAKE_CURRENT_LIST_DIR}/ui_bench_webview_test.py
  TIMEOUT 600 ARGS $<TARGET_FILE:ui_host> ${PROJECT_BINARY_DIR}/artifacts/ui/bench)
