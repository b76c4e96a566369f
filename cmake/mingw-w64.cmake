# Cross build for Windows with Debian's MinGW-w64: 64-bit by default, 32-bit with
# -DDARUZE_WINDOWS_ARCH=i686. The compilers of the POSIX thread model, as the library's batches use
# std::thread; the DLL and the programs carry the C++ runtime and the thread library inside (-static),
# so a host ships dar_uze.dll alone.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(DARUZE_WINDOWS_ARCH x86_64 CACHE STRING "x86_64 or i686")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${DARUZE_WINDOWS_ARCH})
set(triple ${DARUZE_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# 32-bit Windows programs get a 32-bit time_t by default, which ends in 2038; the 64-bit one the
# C run time has as well reaches past the last date a member's stamp can hold (2107).
if(DARUZE_WINDOWS_ARCH STREQUAL "i686")
  set(CMAKE_C_FLAGS_INIT -D__MINGW_USE_VC2005_COMPAT)
  set(CMAKE_CXX_FLAGS_INIT -D__MINGW_USE_VC2005_COMPAT)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
