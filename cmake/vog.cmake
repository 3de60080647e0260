# Helpers that turn the directory layout into targets.
#
#   <lib>/src/<unit>/*.cpp, <lib>/*.cpp -> static library <lib> (main_*.cpp excluded)
#   <lib>/src/<unit>/main_P.cpp  -> program P, linked with every library
#   tests/<lib>/<unit>/*.cpp     -> test program test_<lib>_<unit>

function(vog_library lib)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${lib}/src/*.cpp ${CMAKE_SOURCE_DIR}/${lib}/src/*.c)
  # Data units may stand at the library's root (the message table does).
  file(GLOB rootsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${lib}/*.cpp)
  list(APPEND srcs ${rootsrcs})
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.(cpp|c)$")
  if(NOT srcs)
    # An empty library still links: give it one empty unit.
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${lib} STATIC ${srcs})
  target_link_libraries(${lib} PUBLIC vog_includes)
endfunction()

# Programs of a library, linked against the production client runtime.
function(vog_programs lib destdir)
  file(GLOB_RECURSE mains CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${lib}/src/main_*.cpp)
  foreach(m ${mains})
    get_filename_component(name ${m} NAME_WE)
    string(REGEX REPLACE "^main_" "" prog ${name})
    add_executable(${prog} ${m})
    target_link_libraries(${prog} PRIVATE vog_libs)
    set_property(GLOBAL APPEND PROPERTY VOG_PROGRAMS "${prog}|${destdir}")
  endforeach()
endfunction()
