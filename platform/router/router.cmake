# vogrouter: the router stand-in, an RFC server on our library that serves
# the router calls and the message store; built into <build>/platform.
add_executable(vogrouter ${CMAKE_CURRENT_LIST_DIR}/router.cpp)
target_link_libraries(vogrouter PRIVATE vog_libs)
set_target_properties(vogrouter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform)
