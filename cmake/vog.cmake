# Helpers that turn the directory layout into targets.
#
#   <lib>/src/<unit>/*.cpp, <lib>/*.cpp -> static library <lib> (main_*.cpp excluded)
#   <lib>/src/<unit>/main_P.cpp  -> program P, linked with every library
#   tests/<lib>/<unit>/*.cpp     -> test program test_<lib>_<unit>
#
# A library shows its users its include/ and keeps its src/ to itself; what
# else it sees is what it links below it and what vog_tie names above it.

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
  target_include_directories(${lib}
    PUBLIC ${CMAKE_SOURCE_DIR}/${lib}/include
    PRIVATE ${CMAKE_SOURCE_DIR}/${lib}/src)
endfunction()

# An upward tie: <lib> may include the named headers of <upper>, which lies
# above it, and links with it; no other header of <upper> is on its include
# path.  The headers are reached through forwarding headers of the build
# tree, one directory per tie.
#   vog_tie(<lib> PUBLIC|PRIVATE <upper> <header>...)
# PUBLIC where <lib>'s own headers include the tied ones.  A tie closes a
# cycle of static libraries, which the link line then repeats; the two ties
# share crfclib, and twice through libETC, crfclib and vog_tnclib leaves
# value calls unresolved, so the cycle is given three times.
function(vog_tie lib scope upper)
  set(dir ${CMAKE_BINARY_DIR}/ties/${lib}-${upper})
  # A header the tie no longer names must not stay reachable from an
  # earlier configuration.
  file(GLOB old RELATIVE ${dir} ${dir}/*)
  foreach(h ${old})
    if(NOT h IN_LIST ARGN)
      file(REMOVE ${dir}/${h})
    endif()
  endforeach()
  foreach(h ${ARGN})
    file(CONFIGURE OUTPUT ${dir}/${h}
         CONTENT "#include \"${CMAKE_SOURCE_DIR}/${upper}/include/${h}\"\n")
  endforeach()
  target_include_directories(${lib} ${scope} ${dir})
  target_link_libraries(${lib} PRIVATE $<LINK_ONLY:${upper}>)
  set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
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
