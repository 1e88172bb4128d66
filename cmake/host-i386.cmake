# The host build as a 32-bit Linux program (gcc -m32 from gcc-multilib),
# so that the stub's code meets 4-byte pointers, i386 alignment and i386
# code generation before it meets Windows. This kernel cannot run 32-bit
# programs, so the tests run under QEMU's user-mode emulator: CMake puts it
# in front of every test command and of GoogleTest's test discovery.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# 64-bit file offsets and times, as the 64-bit host build has them: the host
# layer and the tool's tests deal in files and dates past 2038.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
# zlib for -m32 (lib32z1-dev) lives in /usr/lib32.
set(CMAKE_LIBRARY_PATH /usr/lib32)
