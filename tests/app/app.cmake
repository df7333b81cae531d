# The product program itself under X: title, maximized state, icon, log file.
tavlo_python_test(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.py TIMEOUT 300
  ARGS $<TARGET_FILE:tavlo> ${PROJECT_BINARY_DIR}/artifacts/app)
