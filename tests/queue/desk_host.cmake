# The desk's client without its window, as a child process that restart_test kills and starts
# again on one data folder.
add_executable(desk_host ${CMAKE_CURRENT_LIST_DIR}/desk_host.cpp)
tavlo_layer(desk_host tests/queue)
target_link_libraries(desk_host PRIVATE tavlo_queue)
target_compile_definitions(restart_test PRIVATE TAVLO_DESK_HOST="$<TARGET_FILE:desk_host>")
add_dependencies(restart_test desk_host)
