# What the Linux cross toolchain files share: Debian's cross compilers, the
# target's libraries from the multiarch folders (libgtest-dev:ARCH,
# libvterm-dev:ARCH), and qemu-user to run what is built. QV_CROSS_TRIPLET and
# QV_CROSS_QEMU are set by the file that includes this one, and may be
# QV_CROSS_QEMU_ARGS (the processor to emulate) and QV_CROSS_SYSROOT (a folder
# with more of the target's libraries, laid out as /usr is).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QV_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_CROSS_TRIPLET} ${QV_CROSS_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${QV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QV_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
if(QV_CROSS_SYSROOT)
  # Its .pc files name /usr: PKG_CONFIG_SYSROOT_DIR puts the folder in front.
  set(ENV{PKG_CONFIG_LIBDIR} ${QV_CROSS_SYSROOT}/usr/lib/${QV_CROSS_TRIPLET}/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QV_CROSS_SYSROOT})
endif()

# ctest runs every test binary through qemu. A dynamic program's loader and
# C and C++ runtime come from the target's multiarch packages (libc6:ARCH,
# libstdc++6:ARCH), where qemu finds them by itself. Not -L /usr/TRIPLET, the
# cross compiler's copies: qemu then takes the loader from there, but the
# loader still reads the build machine's /etc/ld.so.cache, which names the
# multiarch libc.so.6, a build of its own; with a loader of one build and a C
# library of another even a program that starts one thread crashes (armhf) or
# spins (arm64). A static program (armel) loads nothing. QV_EMULATOR tells a
# test that it runs emulated.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QV_EMULATOR=${QV_CROSS_QEMU} /usr/bin/${QV_CROSS_QEMU} ${QV_CROSS_QEMU_ARGS})
