# Linux armhf (32-bit ARM, hard float) with Debian's cross compiler
# (crossbuild-essential-armhf); the tests run under qemu-user (tools/cross.sh).
set(QV_CROSS_TRIPLET arm-linux-gnueabihf)
set(QV_CROSS_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
