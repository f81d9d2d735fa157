# Sanitizer builds: PELMAR_SANITIZE=address,undefined (AddressSanitizer with LeakSanitizer, and
# UndefinedBehaviorSanitizer) or PELMAR_SANITIZE=thread (ThreadSanitizer) makes a test-only build of
# its own folder. It compiles every target with the sanitizers, builds only the tests and what
# they run (no web build: it embeds the dist/ the main build left; no GUI tests, fuzz targets,
# benchmarks or package), and runs each test with options that make any finding fail it. `make test`
# makes build-sanitize/ (address,undefined: the unit and system tests) and build-tsan/ (thread: the
# tests marked THREADED in tests/CMakeLists.txt).
#
# A finding in a program a test starts (hostcall, embed-assets) need not fail the test that
# started it, so every report goes to a file in <build>/sanitizer-logs/, and a last test,
# sanitizer_logs, prints any it finds there and fails.

set(PELMAR_SANITIZE "" CACHE STRING
    "Sanitizers of a test-only build: address,undefined or thread (empty: the normal build)")
if(NOT PELMAR_SANITIZE)
  return()
endif()

string(REPLACE "," ";" _sanitizers "${PELMAR_SANITIZE}")
foreach(_sanitizer IN LISTS _sanitizers)
  if(NOT _sanitizer MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "PELMAR_SANITIZE: unknown sanitizer '${_sanitizer}' "
                        "(address, undefined, thread)")
  endif()
endforeach()
if("thread" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
  message(FATAL_ERROR "PELMAR_SANITIZE: thread and address cannot be combined")
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
# -O1 with line tables (-g1, for the reports' file:line stacks) is what the sanitizers recommend and
# compiles in half the time of RelWithDebInfo's -O2 -g, which it overrides. Every
# UndefinedBehaviorSanitizer finding ends the program (by default it reports and goes on).
add_compile_options(-O1 -g1 -fno-omit-frame-pointer
                    -fsanitize=${PELMAR_SANITIZE} -fno-sanitize-recover=all)
# Instrumented at -O1, GCC 12 warns falsely inside libstdc++'s <regex> (maybe-uninitialized) and
# Boost.Asio's coroutine frames (mismatched-new-delete), and notes that ThreadSanitizer does not
# model the fences Asio places beside its locks (tsan). The main build keeps every warning.
add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
if("thread" IN_LIST _sanitizers)
  add_compile_options(-Wno-tsan)
endif()
add_link_options(-fsanitize=${PELMAR_SANITIZE})

set(PELMAR_SANITIZER_LOG_DIR ${CMAKE_BINARY_DIR}/sanitizer-logs)
set(_log "log_path=${PELMAR_SANITIZER_LOG_DIR}/report:log_exe_name=1")
# The environment every test runs in (ENVIRONMENT entries; a child inherits it).
set(PELMAR_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=${_log}:detect_leaks=1:halt_on_error=1:abort_on_error=0"
    "UBSAN_OPTIONS=${_log}:print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=${_log}:halt_on_error=1:second_deadlock_stack=1")

# GCC's UndefinedBehaviorSanitizer runtime ignores log_path beside AddressSanitizer; this object,
# linked into every program of the build, makes it use the path (see the file).
if("undefined" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
  add_library(pelmar_ubsan_log_path OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitizers/ubsan_log_path.cpp)
  target_compile_options(pelmar_ubsan_log_path PRIVATE -Wall -Wextra)
  link_libraries(pelmar_ubsan_log_path ${CMAKE_DL_LIBS})
endif()
