# Cross toolchain: Windows x86_64 with mingw-w64, linked statically so that the programs need no
# mingw DLLs.
#
# The compilers of the Windows thread model (Debian's -win32 ones, scripts/deps.sh): the posix
# model's C++ library brings its thread library into every program, threads or not, and that
# imports functions newer than the programs' floor (Windows XP x64 / Server 2003 x64): GetTickCount64,
# AddVectoredExceptionHandler, RemoveVectoredExceptionHandler. The Windows model's library has no
# std::thread, std::mutex or std::condition_variable; the programs use win32/threads.h instead.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The header says the floor as the Windows loader reads it: OS and subsystem version 5.2
# (scripts/check-imports.sh holds them).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--major-os-version,5,--minor-os-version,2 -Wl,--major-subsystem-version,5,--minor-subsystem-version,2")
