# Cross-building the Windows DLLs with Debian's mingw-w64 (package mingw-w64). Included by the
# two toolchain files, which set KKM_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

# The posix thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER ${KKM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KKM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KKM_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${KKM_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KKM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into each DLL and program, so that
# they import system DLLs only and a shop copies one file.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
