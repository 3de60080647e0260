# Stage the installation home <build>/home: the directory tree the programs
# expect under VOG_HOME, with the installation's version files.
set(VOG_HOME_DIR ${CMAKE_BINARY_DIR}/home)
file(MAKE_DIRECTORY ${VOG_HOME_DIR}/bin/dbutil ${VOG_HOME_DIR}/bin/util ${VOG_HOME_DIR}/etc ${VOG_HOME_DIR}/lib)
file(WRITE ${VOG_HOME_DIR}/etc/release "6.2\n")
file(WRITE ${VOG_HOME_DIR}/etc/dbschema.ver "0114\n")
file(WRITE ${VOG_HOME_DIR}/etc/vog_nls_lang ".WE8MSWIN1252\n")
file(WRITE ${VOG_HOME_DIR}/lib/buildnum "1\n")

get_property(progs GLOBAL PROPERTY VOG_PROGRAMS)      # "target|destdir" pairs
get_property(extra GLOBAL PROPERTY VOG_HOME_FILES)    # "sourcefile|destdir" pairs
set(stage_cmds)
set(stage_deps)
foreach(p ${progs})
  string(REPLACE "|" ";" pd ${p})
  list(GET pd 0 prog)
  list(GET pd 1 dest)
  list(APPEND stage_cmds COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${prog}> ${VOG_HOME_DIR}/${dest}/)
  list(APPEND stage_deps ${prog})
endforeach()
foreach(e ${extra})
  string(REPLACE "|" ";" pd ${e})
  list(GET pd 0 src)
  list(GET pd 1 dest)
  list(APPEND stage_cmds COMMAND ${CMAKE_COMMAND} -E make_directory ${VOG_HOME_DIR}/${dest}
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${VOG_HOME_DIR}/${dest}/)
  list(APPEND stage_deps ${src})
endforeach()
add_custom_target(home ALL ${stage_cmds} DEPENDS ${stage_deps} VERBATIM)
# Targets that stage further parts of the home (the crypter's jar and key).
get_property(home_targets GLOBAL PROPERTY VOG_HOME_TARGETS)
if(home_targets)
  add_dependencies(home ${home_targets})
endif()
