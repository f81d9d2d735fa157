# The web page: `npm run build` in web/ writes the repository's dist/, which the host embeds.
# It reruns only when a web source, the page skeleton or the build configuration changed.
find_program(PELMAR_NPM npm)
if(NOT PELMAR_NPM)
  message(WARNING "npm not found: the web build and the web tests will fail. Run scripts/setup.")
  set(PELMAR_NPM npm-NOTFOUND)
endif()

set(PELMAR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(PELMAR_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(_web_stamp ${CMAKE_BINARY_DIR}/web_dist.stamp)

file(GLOB_RECURSE _web_inputs CONFIGURE_DEPENDS
  ${PELMAR_WEB_DIR}/src/*
  ${PELMAR_WEB_DIR}/public/*)
list(APPEND _web_inputs
  ${PELMAR_WEB_DIR}/index.html
  ${PELMAR_WEB_DIR}/package.json
  ${PELMAR_WEB_DIR}/package-lock.json
  ${PELMAR_WEB_DIR}/tsconfig.json
  ${PELMAR_WEB_DIR}/vite.config.ts
  ${PELMAR_WEB_DIR}/scripts/build-dist.cmake)

add_custom_command(
  OUTPUT ${_web_stamp} ${PELMAR_DIST_DIR}/index.html
  COMMAND ${CMAKE_COMMAND}
    -DNPM=${PELMAR_NPM}
    -DWEB_DIR=${PELMAR_WEB_DIR}
    -DSTAMP=${_web_stamp}
    -P ${PELMAR_WEB_DIR}/scripts/build-dist.cmake
  DEPENDS ${_web_inputs}
  WORKING_DIRECTORY ${PELMAR_WEB_DIR}
  COMMENT "Building the web page into dist/"
  USES_TERMINAL
  VERBATIM)
add_custom_target(web_dist ALL DEPENDS ${_web_stamp} ${PELMAR_DIST_DIR}/index.html)

# Web tests: the unit tests (jsdom) and the real-browser check of the built page.
enable_testing()
add_test(NAME web_unit COMMAND ${PELMAR_NPM} --prefix ${PELMAR_WEB_DIR} run test)
add_test(NAME web_browser COMMAND ${PELMAR_NPM} --prefix ${PELMAR_WEB_DIR} run test:browser)
set_tests_properties(web_unit web_browser PROPERTIES LABELS web TIMEOUT 600)
# The browser test keeps its screenshots (the receipt dialog at two window sizes) here.
set_tests_properties(web_browser PROPERTIES
  ENVIRONMENT "PELMAR_WEB_ARTIFACTS=${CMAKE_BINARY_DIR}/web-test-results")
