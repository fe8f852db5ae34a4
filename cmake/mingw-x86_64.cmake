# 64-bit build of the same sources: the test programs, and the fast test build of the
# programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PS_TRIPLE x86_64-w64-mingw32)
set(PS_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
