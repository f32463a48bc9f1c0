# Linux arm64 with Debian's cross compiler (crossbuild-essential-arm64); the
# tests run under qemu-user (tools/cross.sh).
set(QV_CROSS_TRIPLET aarch64-linux-gnu)
set(QV_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
