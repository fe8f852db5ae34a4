# The shipped 32-bit programs, and the stand-ins the tests run beside them at that width.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PS_TRIPLE i686-w64-mingw32)
set(PS_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
