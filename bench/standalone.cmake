# Included at the end of the top-level project() by bench/run.sh while the
# top-level build has no QV_BENCH option: reads bench/CMakeLists.txt once the
# top level (and so the program's library) has been read.
if(NOT QV_BENCH AND NOT QVB_DEFERRED)
  set(QVB_DEFERRED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
endif()
