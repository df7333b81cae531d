# scripts/check-function-length tells function bodies from the other braces of a unit.
tavlo_python_test(function_length_test ${CMAKE_CURRENT_LIST_DIR}/function_length_test.py
  TIMEOUT 60 ARGS ${PROJECT_SOURCE_DIR})
