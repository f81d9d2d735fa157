# libFuzzer targets for the loopback request-head parser and the redirect value extraction.
#
# The main build uses g++, which has no libFuzzer, so the targets are compiled here with clang++
# straight from the parser sources, with AddressSanitizer and UndefinedBehaviorSanitizer. Each runs
# for a bounded time as a CTest entry (label "fuzz"). Without a clang++ that links -fsanitize=fuzzer
# the targets and their tests are left out.

set(PELMAR_FUZZ_SECONDS 20 CACHE STRING "Run time of each fuzz test in seconds")

find_program(PELMAR_FUZZ_CXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT PELMAR_FUZZ_CXX)
  message(STATUS "fuzz: clang++ not found; fuzz targets skipped")
  return()
endif()

if(NOT DEFINED PELMAR_FUZZ_WORKS)
  set(_probe_dir ${CMAKE_BINARY_DIR}/fuzz/probe)
  file(MAKE_DIRECTORY ${_probe_dir})
  file(WRITE ${_probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${PELMAR_FUZZ_CXX} -std=c++20 -fsanitize=fuzzer,address,undefined
            ${_probe_dir}/probe.cpp -o ${_probe_dir}/probe
    RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_probe_result EQUAL 0)
    set(PELMAR_FUZZ_WORKS TRUE CACHE INTERNAL "clang++ links libFuzzer")
  else()
    set(PELMAR_FUZZ_WORKS FALSE CACHE INTERNAL "clang++ links libFuzzer")
  endif()
endif()
if(NOT PELMAR_FUZZ_WORKS)
  message(STATUS "fuzz: ${PELMAR_FUZZ_CXX} cannot link -fsanitize=fuzzer; fuzz targets skipped")
  return()
endif()

set(_fuzz_flags -std=c++20 -O1 -g -Wall -Wextra -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}/src)

# pelmar_fuzz_target(NAME SOURCE...): builds fuzz/NAME_fuzz.cpp with the given sources and
# registers a bounded run over a working corpus seeded from fuzz/corpus/NAME.
function(pelmar_fuzz_target name)
  set(_out_dir ${CMAKE_BINARY_DIR}/fuzz)
  set(_exe ${_out_dir}/${name}_fuzz)
  set(_sources ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  foreach(_source IN LISTS ARGN)
    list(APPEND _sources ${CMAKE_SOURCE_DIR}/${_source})
  endforeach()
  file(MAKE_DIRECTORY ${_out_dir}/${name}_corpus ${_out_dir}/${name}_artifacts)
  add_custom_command(
    OUTPUT ${_exe}
    COMMAND ${PELMAR_FUZZ_CXX} ${_fuzz_flags} -MD -MF ${_exe}.d -o ${_exe} ${_sources}
    DEPENDS ${_sources}
    DEPFILE ${_exe}.d
    COMMENT "Building libFuzzer target ${name}_fuzz with ${PELMAR_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${_exe})
  add_test(NAME fuzz_${name}
           COMMAND ${_exe} -max_total_time=${PELMAR_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix=${_out_dir}/${name}_artifacts/
                   ${_out_dir}/${name}_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

pelmar_fuzz_target(request_head
  src/security/http_request_head.cpp
  src/security/loopback_receiver.cpp)
pelmar_fuzz_target(redirect_value
  src/security/redirect_value.cpp)
