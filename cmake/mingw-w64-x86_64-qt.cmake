# 64-bit Windows programs on Qt (tavrelok.exe, tavrelok-goods.exe): the DLLs' toolchain, except
# that a program takes the compiler's runtime from its DLLs (libstdc++, libgcc, winpthread), as
# the Qt DLLs it loads do, so that one copy of it serves the process. The two DLLs keep it
# linked in and still import system DLLs only.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
