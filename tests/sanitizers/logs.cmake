# The sanitizer builds' report folder: `cmake -DLOG_DIR=... -DMODE=clear -P logs.cmake` empties it
# before the tests; MODE=check prints every report left in it and fails when there is one.
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE ${LOG_DIR})
  file(MAKE_DIRECTORY ${LOG_DIR})
  return()
endif()

file(GLOB _reports ${LOG_DIR}/*)
if(NOT _reports)
  message(STATUS "No sanitizer reports in ${LOG_DIR}")
  return()
endif()
foreach(_report IN LISTS _reports)
  file(READ ${_report} _text)
  message("==== ${_report}\n${_text}")
endforeach()
list(LENGTH _reports _count)
message(FATAL_ERROR "${_count} sanitizer report(s) in ${LOG_DIR}")
