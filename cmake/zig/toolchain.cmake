# Builds with zig (pip install ziglang) as the C++ compiler, for the target in
# the environment variable BRENIK_ZIG_TARGET: x86_64-linux-gnu.2.28,
# aarch64-linux-gnu.2.28, aarch64-macos.11.0, x86_64-macos.10.13 (the glibc
# or macOS version is the oldest the result runs on). BRENIK_ZIG_PYTHON names
# the interpreter that has ziglang. zig brings its own libc++, linked
# statically and hidden, and the C library's headers and stubs for each target.
if(NOT DEFINED ENV{BRENIK_ZIG_TARGET})
  message(FATAL_ERROR "set BRENIK_ZIG_TARGET to the zig target, e.g. x86_64-linux-gnu.2.28")
endif()
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/ar)
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/ranlib)
# zig keeps frame pointers at every optimisation level; GCC's -O2 and -O3 do not.
set(CMAKE_CXX_FLAGS_INIT -fomit-frame-pointer)

string(REGEX MATCH "^[^-]+" brenik_zig_arch "$ENV{BRENIK_ZIG_TARGET}")
if("$ENV{BRENIK_ZIG_TARGET}" MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
  set(CMAKE_SYSTEM_PROCESSOR ${brenik_zig_arch})
  # The target names the macOS version; zig needs no SDK.
  set(CMAKE_OSX_SYSROOT "")
elseif(NOT brenik_zig_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${brenik_zig_arch})
endif()
