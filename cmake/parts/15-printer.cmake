# Printer module: Unicode properties (White_Space, Alphabetic, general category) come from ICU.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(pelmar_printer PUBLIC ICU::uc)
