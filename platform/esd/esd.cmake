# The engine start-up daemon stand-in and the engine it starts (test
# programs of ours, not installed): <build>/platform/esd/vog_esd and
# <build>/platform/esd/vog_esd_engine.
foreach(p vog_esd vog_esd_engine)
  add_executable(${p} ${CMAKE_CURRENT_LIST_DIR}/${p}.cpp)
  target_link_libraries(${p} PRIVATE vog_libs)
  set_target_properties(${p} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform/esd)
endforeach()

# The daemon start test runs both programs: build them before it (the test
# target is made after this file is read).
function(vog_esd_test_deps)
  if(TARGET test_crfclib_rfc_esd)
    add_dependencies(test_crfclib_rfc_esd vog_esd vog_esd_engine)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vog_esd_test_deps)
