# GoogleTest built from source with this tree's flags (sanitizers included)
# for whichever target is being built, native or cross: a prebuilt host
# library would not link into the Windows tests. The sources are plain files
# on the build machine, so the cross toolchain's find root does not apply.
#
# VELMORA_GTEST_SOURCE_DIR: the googletest source tree (the one whose
# CMakeLists.txt builds googletest and, optionally, googlemock); found under
# <prefix>/src/googletest by default.
set(velmora_gtest_candidates)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_SYSTEM_PREFIX_PATH)
  list(APPEND velmora_gtest_candidates "${prefix}/src/googletest")
endforeach()
find_path(VELMORA_GTEST_SOURCE_DIR
  NAMES googletest/include/gtest/gtest.h
  PATHS ${velmora_gtest_candidates}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "GoogleTest source tree (contains googletest/include/gtest/gtest.h)")

if(NOT VELMORA_GTEST_SOURCE_DIR OR NOT EXISTS "${VELMORA_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR
    "GoogleTest sources not found (VELMORA_GTEST_SOURCE_DIR=${VELMORA_GTEST_SOURCE_DIR}). "
    "Install the Debian package googletest (scripts/setup.sh does), which puts them in "
    "/usr/src/googletest, or pass -DVELMORA_GTEST_SOURCE_DIR=<googletest source tree>.")
endif()

set(gtest_disable_pthreads ${WIN32} CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELMORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
