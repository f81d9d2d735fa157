# PDF receipts: HTTPS downloads through libcurl (OpenSSL, system trust store).
find_package(CURL REQUIRED)
target_link_libraries(pelmar_printer PUBLIC CURL::libcurl)
