# vog_unzip: the decompressor of the installation's utilities (bin/util),
# on zlib.
find_package(ZLIB REQUIRED)
add_executable(vog_unzip ${CMAKE_CURRENT_LIST_DIR}/vog_unzip.cpp)
target_link_libraries(vog_unzip PRIVATE ZLIB::ZLIB)
set_property(GLOBAL APPEND PROPERTY VOG_PROGRAMS "vog_unzip|bin/util")
