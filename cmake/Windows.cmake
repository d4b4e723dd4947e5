# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x64.cmake
# or cmake/mingw-w64-x86.cmake; scripts/build-windows.sh): EN24_C1.dll and
# en24.exe, and the programs that test and time the DLL under wine.
enable_language(RC)

# The C++ runtime and winpthread are linked in: the DLL and the programs need
# nothing beside them but Windows' own DLLs.
add_link_options(-static)
# Release files carry no debugging information (DWARF, of no use to Windows
# tools); the DLL shrinks to a third.
add_link_options($<$<CONFIG:Release>:-s>)
# 32-bit programs link the DLL itself (see tools/en24), whose exports have
# plain names while their calls name the __stdcall symbols (OpenPort@8): ld
# matches the two, and says so in a warning unless asked to.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-Wl,--enable-stdcall-fixup)
endif()

# Windows' version information (the file's properties) for a DLL or program.
function(norvik_version_info target file_name description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(NORVIK_FILE_TYPE VFT_DLL)
  else()
    set(NORVIK_FILE_TYPE VFT_APP)
  endif()
  set(NORVIK_FILE_NAME ${file_name})
  set(NORVIK_FILE_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

# CLI11, header only, for en24's command line: the host's headers (Debian's
# libcli11-dev) behind a link in the build folder, so that the cross compiler
# sees them and nothing else of the host's /usr/include.
find_path(NORVIK_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK ${NORVIK_CLI11_INCLUDE_DIR}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/cli11)

add_subdirectory(cli)
add_subdirectory(encoder)
add_subdirectory(tools/en24)
add_subdirectory(tests/windows)
add_subdirectory(bench/windows)
