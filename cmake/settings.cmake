# Build-time settings compiled into the host. Nothing here is read at run time. They belong to the
# application on top (src/main), which hands them down to the modules: the generated header is on
# pelmar_main's include path only.
set(PELMAR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${PELMAR_GENERATED_DIR}/main)

# The app-attestation key shared with the backend. It is never kept in the repository: without a
# value, a random development key is made once inside the build folder.
set(APP_SIGNATURE_KEY "" CACHE STRING "App attestation key: 64 lowercase hexadecimal characters")
set(_dev_key_file ${CMAKE_BINARY_DIR}/dev-signature-key.txt)
if(APP_SIGNATURE_KEY STREQUAL "")
  if(NOT EXISTS ${_dev_key_file})
    execute_process(COMMAND openssl rand -hex 32 OUTPUT_VARIABLE _dev_key
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      string(RANDOM LENGTH 64 ALPHABET 0123456789abcdef _dev_key)
    endif()
    file(WRITE ${_dev_key_file} "${_dev_key}")
    file(CHMOD ${_dev_key_file} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  file(READ ${_dev_key_file} _effective_key)
  string(STRIP "${_effective_key}" _effective_key)
  message(NOTICE "APP_SIGNATURE_KEY not set: using a development key generated in ${_dev_key_file}. "
                 "Release builds must pass -DAPP_SIGNATURE_KEY=<the backend's key>.")
else()
  set(_effective_key "${APP_SIGNATURE_KEY}")
endif()
if(NOT _effective_key MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "APP_SIGNATURE_KEY must be 64 lowercase hexadecimal characters")
endif()
string(LENGTH "${_effective_key}" _key_length)
if(NOT _key_length EQUAL 64)
  message(FATAL_ERROR "APP_SIGNATURE_KEY must be 64 lowercase hexadecimal characters")
endif()
set(PELMAR_EFFECTIVE_SIGNATURE_KEY "${_effective_key}")
# A development key left from an earlier configuration is no longer the key compiled in.
if(NOT APP_SIGNATURE_KEY STREQUAL "" AND EXISTS ${_dev_key_file})
  file(REMOVE ${_dev_key_file})
  message(NOTICE "APP_SIGNATURE_KEY given: removed the stale development key ${_dev_key_file}.")
endif()

# Hosts from which PDF receipts may be downloaded: the project's storage bucket, the backend's
# storage API, the general cloud-storage API and the maker's own domain (any subdomain).
set(ALLOWED_PDF_HOSTS
    "pelmar-pos.appspot.com;firebasestorage.googleapis.com;storage.googleapis.com;pelmar.cl"
    CACHE STRING "Allowed PDF receipt hosts, four entries, lower case")
list(LENGTH ALLOWED_PDF_HOSTS _host_count)
if(NOT _host_count EQUAL 4)
  message(FATAL_ERROR "ALLOWED_PDF_HOSTS must hold exactly four hosts")
endif()
set(_hosts_cxx "")
foreach(_host IN LISTS ALLOWED_PDF_HOSTS)
  # Each entry is compiled into source and into the content security policy: host names only.
  if(NOT _host MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
    message(FATAL_ERROR "ALLOWED_PDF_HOSTS entries must be lower-case host names: '${_host}'")
  endif()
  string(APPEND _hosts_cxx "\"${_host}\", ")
endforeach()
set(PELMAR_ALLOWED_PDF_HOSTS_CXX "${_hosts_cxx}")

# A development build opens the page from the web dev server (`make dev`) instead of the embedded
# table, and lets that server's origin use the command bridge. Release builds leave it off.
option(PELMAR_DEV_SERVER "Load the page from the web dev server on 127.0.0.1:1420 (development only)" OFF)
if(PELMAR_DEV_SERVER)
  set(PELMAR_DEV_SERVER_CXX true)
  message(NOTICE "PELMAR_DEV_SERVER=ON: a development build. The window loads the page from the web "
                 "dev server, which serves it without the content security policy. Never ship it.")
else()
  set(PELMAR_DEV_SERVER_CXX false)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${PELMAR_GENERATED_DIR}/main/build_settings.hpp @ONLY)
