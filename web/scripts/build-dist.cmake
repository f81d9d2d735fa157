# Runs the web build into the repository's dist/ folder. Called in script mode by the web_dist
# target: cmake -DNPM=<npm> -DWEB_DIR=<web> -DSTAMP=<stamp file> -P build-dist.cmake
foreach(_var NPM WEB_DIR STAMP)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "build-dist.cmake needs -D${_var}=...")
  endif()
endforeach()

if(NOT NPM OR NOT EXISTS "${NPM}")
  message(FATAL_ERROR "npm was not found: the web page cannot be built. Run scripts/setup (or make setup) first.")
endif()
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The web dependencies are not installed (${WEB_DIR}/node_modules). "
                      "Run scripts/setup (or npm ci in web/) first.")
endif()

# Every build folder writes the same dist/; one build at a time.
file(LOCK "${WEB_DIR}/node_modules/.pelmar-web-build.lock" GUARD PROCESS TIMEOUT 600
     RESULT_VARIABLE _lock)
if(NOT _lock EQUAL 0)
  message(FATAL_ERROR "Could not lock the web build: ${_lock}")
endif()

execute_process(
  COMMAND "${NPM}" run build
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The web build failed (npm run build exited with ${_rc}).")
endif()
file(TOUCH "${STAMP}")
