# Cross-compiles tovrin for 64-bit Windows with Debian's mingw-w64 GCC and runs what it builds
# under Wine. The posix-threads flavour of the compiler, since the win32-threads one has no
# std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRIN_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked statically, so Wine (or Windows) needs none of the compiler's runtime DLLs
# beside the programs.
#
# In C++23 <typeinfo> defines std::type_info::operator== inline, while this GCC's static
# libstdc++ (built for a target without weak symbols) also holds an out-of-line copy of it: the
# two are the same comparison, and the linker is told to keep the first (GCC bug 110572, fixed
# in GCC 14).
set(tovrin_static_link "-static -Wl,--allow-multiple-definition")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tovrin_static_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tovrin_static_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tovrin_static_link}")

# CTest starts every test program through Wine.
find_program(TOVRIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_WINE})
