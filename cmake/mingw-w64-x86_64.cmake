# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The libraries built for Windows (SDL2, zlib) are found under the sysroot
# and the prefix passed as CMAKE_PREFIX_PATH; programs (ca65, the game
# module's generator) always come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(cyc_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${cyc_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cyc_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${cyc_mingw}-windres)

# CYC_WINDOWS_PREFIX: where the Windows builds of other libraries (SDL2)
# are installed.
set(CMAKE_FIND_ROOT_PATH /usr/${cyc_mingw})
if(CYC_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CYC_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CYC_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run on a bare Windows: the compiler's own runtime and the
# thread library go into the executable instead of DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under wine on the build machine, through a wrapper that
# starts wine again when it ended before the program began
# (scripts/wine-run.sh).
find_program(CYC_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(CYC_WINE)
  get_filename_component(CYC_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CYC_WINE_RUN})
endif()
