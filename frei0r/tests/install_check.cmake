# cmake --install into an empty prefix puts the module at exactly
# lib/frei0r-1/velmora.so (no vendor folder, not the multiarch library
# folder) and the Kdenlive description at share/kdenlive/effects/.
#   cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
file(GLOB_RECURSE modules RELATIVE ${PREFIX} ${PREFIX}/*.so)
if(NOT modules STREQUAL "lib/frei0r-1/velmora.so")
  message(FATAL_ERROR "installed modules: '${modules}', not lib/frei0r-1/velmora.so")
endif()
if(NOT EXISTS ${PREFIX}/share/kdenlive/effects/frei0r_velmora.xml)
  message(FATAL_ERROR "no share/kdenlive/effects/frei0r_velmora.xml")
endif()
file(REMOVE_RECURSE ${PREFIX})
