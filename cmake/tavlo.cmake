include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# tavlo_library(<name> DEPS <targets...>): one library target per source folder, built from every
# .cpp in the folder, with the heavy third-party headers precompiled (tavlo_precompile). The
# folder's line in cmake/layers.txt says what its units may include; DEPS may name only libraries
# of the layers it sees.
function(tavlo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  tavlo_layer_of(${CMAKE_CURRENT_SOURCE_DIR} layer)
  if(NOT layer OR NOT TAVLO_LAYER_FOLDER_${layer} STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "tavlo_library(${name}): ${folder} has no line in cmake/layers.txt")
  endif()
  tavlo_layer_check_links(${name} ${layer} ${ARG_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A folder whose units are still to come: an interface target keeps the graph whole.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set_property(TARGET ${name} PROPERTY TAVLO_LAYER ${layer})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  tavlo_layer(${name} ${layer})
  target_include_directories(${name} PUBLIC ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tavlo_precompile(${name})
endfunction()

# The heavy third-party headers, precompiled once: by tavlo_base, the library every other one
# links. clang takes a precompiled header only under the flags it was built with, and GTK's flags
# bring -pthread, so tavlo_base passes -pthread on to everything that links it.
set(tavlo_precompiled_headers
  <boost/asio.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/experimental/concurrent_channel.hpp>
  <nlohmann/json.hpp>
  <fmt/format.h>
  <expected>
  <string>
  <vector>)

# tavlo_precompile(<target> [<headers...>]): tavlo_base's precompiled header for a target that
# links it; with headers, a precompiled header of its own: those and the third-party ones (for
# targets built with other flags, as the test programs are).
function(tavlo_precompile target)
  if(ARGN OR target STREQUAL tavlo_base)
    target_precompile_headers(${target} PRIVATE ${tavlo_precompiled_headers} ${ARGN})
    target_compile_options(${target} PUBLIC -pthread)
  else()
    target_precompile_headers(${target} REUSE_FROM tavlo_base)
  endif()
endfunction()

# tavlo_embed(<target> <symbol> <file>): makes the bytes of <file> available as
# `extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;`.
function(tavlo_embed target symbol file)
  set(out ${PROJECT_BINARY_DIR}/generated/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
