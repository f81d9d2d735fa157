# Release hardening, as Debian builds its packages (dpkg-buildflags with hardening=+all), for every
# target of the build: position-independent executables, full RELRO (relocations read-only after
# start-up, every symbol bound at load), a stack canary in functions with arrays or address-taken
# locals, format-string checks, and the checked (_chk) forms of the C library's string and
# formatting calls wherever the buffer size is known. tests/system/hardening_test.cpp reads them
# back from pelmar-pos.

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE _pie_output LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The toolchain cannot link position-independent executables:\n"
                      "${_pie_output}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs optimisation (an unoptimised build would only warn), and its checked copies
# would hide accesses from AddressSanitizer's interceptors, so it is left out of Debug and sanitizer
# builds. Flags that already choose a level (a packager's CPPFLAGS in CMAKE_CXX_FLAGS) keep theirs.
set(PELMAR_FORTIFIED FALSE)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-D_FORTIFY_SOURCE=[1-9]")
  set(PELMAR_FORTIFIED TRUE)
elseif(NOT PELMAR_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_FORTIFY_SOURCE=2)
  set(PELMAR_FORTIFIED TRUE)
endif()
