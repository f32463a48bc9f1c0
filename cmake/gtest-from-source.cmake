# GoogleTest built from Debian's sources (googletest) with the compiler in
# use: for a cross build, whose compiler cannot use the system's GoogleTest.
set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, for a cross build's tests")
if(EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt AND NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own code is not held to the program's warnings.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "-w")
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(GTest_FOUND TRUE)
endif()
