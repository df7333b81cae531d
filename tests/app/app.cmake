# The product program itself under X: title, maximized state, icon, log file; three starts, each
# within its own deadlines.
tavlo_python_test(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.py TIMEOUT 600
  ARGS $<TARGET_FILE:tavlo> ${PROJECT_BINARY_DIR}/artifacts/app)
