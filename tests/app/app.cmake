# The product program itself under X: title, maximized state, icon, log file.
find_program(TAVLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVLO_SYSTEM_PYTHON3)
  add_test(NAME window_test
    COMMAND ${TAVLO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/window_test.py
      $<TARGET_FILE:tavlo> ${PROJECT_BINARY_DIR}/artifacts/app)
  set_tests_properties(window_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
