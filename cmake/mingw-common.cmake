# PS_THREADS, set by the toolchain file, picks Debian's compiler variant:
# - posix: std::thread and std::mutex (GoogleTest needs them), through a static winpthread
#   that imports functions Windows XP lacks (GetTickCount64);
# - win32: no C++ threads and no winpthread: the shipped 32-bit programs, which must load
#   on Windows XP, use no threads and are built with it.
set(CMAKE_C_COMPILER ${PS_TRIPLE}-gcc-${PS_THREADS})
set(CMAKE_CXX_COMPILER ${PS_TRIPLE}-g++-${PS_THREADS})
set(CMAKE_RC_COMPILER ${PS_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${PS_TRIPLE}-objdump)
set(CMAKE_OBJCOPY ${PS_TRIPLE}-objcopy)
set(CMAKE_FIND_ROOT_PATH /usr/${PS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests are Windows programs; CTest runs each through the Wine wrapper, which gives
# every test program a prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
