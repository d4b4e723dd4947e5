# The fault campaign's builds (scripts/sanitize.sh, scripts/fuzz.sh), each in
# a build folder of its own:
#   -DNORVIK_SANITIZE=address,undefined   every target with ASan and UBSan
#   -DNORVIK_SANITIZE=thread              every target with TSan
#   -DNORVIK_FUZZ=ON                      libFuzzer targets in tests/fuzz (clang only)
# Undefined behaviour stops the program at the first finding, as a memory
# error does, so a finding cannot scroll by in a run that passes.

set(NORVIK_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread")
option(NORVIK_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)

if(NORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NORVIK_FUZZ needs clang (CXX=clang++-14); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(NOT NORVIK_SANITIZE)
    set(NORVIK_SANITIZE "address,undefined" CACHE STRING "" FORCE)
  endif()
  # Coverage for the fuzzer in every target; only the fuzz targets link
  # libFuzzer's main (-fsanitize=fuzzer, tests/fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NORVIK_SANITIZE)
  add_compile_options(-fsanitize=${NORVIK_SANITIZE} -fno-omit-frame-pointer)
  if(NORVIK_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  add_link_options(-fsanitize=${NORVIK_SANITIZE})
  if(NORVIK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that TSan does not see Boost.Asio's standalone fences; asio
    # orders its handlers with mutexes too, which TSan does see.
    add_compile_options(-Wno-tsan)
  endif()
endif()
