# Linux 32-bit ARM for every Raspberry Pi, the Pi 1, Zero and Zero W (ARMv6,
# VFPv2) as well as the later ones, with Debian's armel cross compiler
# (crossbuild-essential-armel). The code is ARMv6 with VFP instructions; calls
# pass floats in core registers (softfp), as armel's libraries, which are
# ARMv5TE code, expect. ARMv5TE itself will not do: its atomics are not
# lock-free, and the read-ahead shares them with a child process. Every
# program is linked statically: it needs no C library of the system it runs
# on, only a Linux kernel of 3.2 or later, so one binary runs on Raspberry Pi
# OS (armhf) of every release as well as on Debian armel. The tests run under
# qemu-user on the Pi 1's processor (tools/cross.sh).
#
# Debian 12's armel C library lags its other architectures (no security
# updates), so libc6:armel cannot be installed beside the build machine's;
# the cross compiler's own C library (/usr/arm-linux-gnueabi) and GoogleTest
# (libgtest-dev:armel, which needs no libc6:armel) serve, and the static
# libraries of libvterm (for the end-to-end tests) and libtinfo (for the
# program, which must not quietly lose terminfo) are unpacked from
# libvterm-dev:armel and libncurses-dev:armel into QV_CROSS_SYSROOT by
# tools/cross.sh.
set(QV_CROSS_TRIPLET arm-linux-gnueabi)
set(QV_CROSS_QEMU qemu-arm)
set(QV_CROSS_QEMU_ARGS -cpu arm1176)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_FLAGS_INIT "-march=armv6kz -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6kz -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(QV_CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-armel-sysroot)
set(QV_TERMINFO ON CACHE STRING "Read terminfo with libtinfo: ON (required), OFF, or AUTO (when found)")
set(QV_BUILTIN_CODE_PAGES ON CACHE BOOL "Carry the code pages' tables, made by the build machine's iconv (for a static program)")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
