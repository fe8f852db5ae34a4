# The -posix variants: the -win32 ones lack std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${PS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PS_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${PS_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${PS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests are Windows programs; CTest runs each through the Wine wrapper, which gives
# every test program a prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
