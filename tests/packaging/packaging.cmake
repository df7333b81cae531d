# Installing the product into a scratch prefix and packaging it as a .deb, from this build.
tavlo_python_test(package_test ${CMAKE_CURRENT_LIST_DIR}/package_test.py TIMEOUT 900
  ARGS ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
