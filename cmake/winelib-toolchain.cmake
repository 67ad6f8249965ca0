# Toolchain of the PC side: Wine's Winelib (Debian's wine64-tools). C and C++ are compiled and
# linked by winegcc/wineg++, resource scripts by wrc. The programs are Linux shared objects that
# Wine loads, so this is no cross build: CMake still sees a Linux host.
set(WINELIB_TOOLS /usr/lib/wine CACHE PATH "Folder of Wine's build tools (winegcc, wrc, winebuild)")
set(CMAKE_C_COMPILER ${WINELIB_TOOLS}/winegcc)
set(CMAKE_CXX_COMPILER ${WINELIB_TOOLS}/wineg++)
set(CMAKE_RC_COMPILER ${WINELIB_TOOLS}/wrc)

# CMake's resource rule is written for Microsoft's rc (/fo): wrc takes -o and writes a .res file,
# which winegcc links like an object.
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> <SOURCE>")
set(CMAKE_RC_OUTPUT_EXTENSION .res)

# `-o x.exe` writes the launcher script x.exe and the program x.exe.so beside it: the target's
# file is the launcher, which runs the program under the loader named by WINELOADER.
set(CMAKE_EXECUTABLE_SUFFIX .exe)
