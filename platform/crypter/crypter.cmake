# The crypter: our Java classes built into lib/vogjava.jar of the staged
# home, the home's jre/bin/java as a link to the system's Java runtime, and
# the installation's default key file etc/vogpks, made once by the crypter
# through the library when the home is staged.
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)

set(crypter_home ${CMAKE_BINARY_DIR}/home)
set(crypter_jar ${crypter_home}/lib/vogjava.jar)
set(crypter_classes ${CMAKE_CURRENT_BINARY_DIR}/crypter_classes)
file(GLOB crypter_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/com/marvolent/cm/util/*.java)

file(MAKE_DIRECTORY ${crypter_home}/jre/bin ${crypter_home}/lib ${crypter_home}/etc)
file(CREATE_LINK ${Java_JAVA_EXECUTABLE} ${crypter_home}/jre/bin/java SYMBOLIC)

add_custom_command(OUTPUT ${crypter_jar}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${crypter_classes}
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -Xlint:all -Werror -d ${crypter_classes} ${crypter_sources}
  COMMAND ${Java_JAR_EXECUTABLE} cf ${crypter_jar} -C ${crypter_classes} .
  DEPENDS ${crypter_sources}
  COMMENT "Building the crypter lib/vogjava.jar"
  VERBATIM)
add_custom_target(vogjava ALL DEPENDS ${crypter_jar})

# Writes the default key file through the library: vog_mkkey <path>.
add_executable(vog_mkkey ${CMAKE_CURRENT_LIST_DIR}/vog_mkkey.cpp)
target_link_libraries(vog_mkkey PRIVATE vog_libs)
add_custom_command(OUTPUT ${crypter_home}/etc/vogpks
  COMMAND ${CMAKE_COMMAND} -E env VOG_HOME=${crypter_home} $<TARGET_FILE:vog_mkkey> ${crypter_home}/etc/vogpks
  DEPENDS vog_mkkey vogjava
  COMMENT "Making the default key file etc/vogpks"
  VERBATIM)
add_custom_target(vogpks ALL DEPENDS ${crypter_home}/etc/vogpks)
set_property(GLOBAL APPEND PROPERTY VOG_HOME_TARGETS vogjava vogpks)
