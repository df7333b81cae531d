# A wrong include planted in a scratch copy fails scripts/check-layers, and in a unit compiled with
# the build's own command line (compile_commands.json) it fails the compiler.
tavlo_python_test(layers_test ${CMAKE_CURRENT_LIST_DIR}/layers_test.py TIMEOUT 300
  ARGS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
