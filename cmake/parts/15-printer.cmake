# Printer module: Unicode properties (White_Space, Alphabetic, general category) come from ICU.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(pelmar_printer PUBLIC ICU::uc)

# Receipt-printing benchmark (bench/print/run.sh); built only on request, never run by ctest.
add_executable(print_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/print/print_bench.cpp)
target_include_directories(print_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(print_bench PRIVATE pelmar_printer)
