# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix thread
# variant (std::thread and std::mutex). Libraries are looked up only in
# TESSARO_WINDOWS_PREFIX (scripts/deps windows builds it) and the compiler's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSARO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARO_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${TESSARO_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${TESSARO_MINGW}-windres)
set(CMAKE_AR ${TESSARO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSARO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles inherit the prefix, so feature checks of the libraries see it too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARO_WINDOWS_PREFIX)
if(NOT TESSARO_WINDOWS_PREFIX AND DEFINED ENV{TESSARO_WINDOWS_PREFIX})
  set(TESSARO_WINDOWS_PREFIX "$ENV{TESSARO_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARO_MINGW} ${TESSARO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# pkg-config reads the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TESSARO_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One file that needs only system DLLs: no libgcc, libstdc++ or winpthread DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
