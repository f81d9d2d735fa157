#include "printer/spooler.hpp"

namespace pelmar::printer {

namespace {
constexpr const char* NOT_AVAILABLE = "Impresión de tickets no disponible en esta versión";
}

std::vector<std::string> get_system_printers(const PrinterSettings&) {
    return {std::string(DEFAULT_PRINTER_NAME)};
}

bool is_valid_printer_name(std::string_view) { return false; }

Result<std::string> check_printer_name(std::string_view) { return fail(NOT_AVAILABLE); }

Result<std::string> temp_file_path(std::string_view, std::string_view) {
    return fail(NOT_AVAILABLE);
}

Status print_with_lp(const std::string&, const std::string&) { return fail(NOT_AVAILABLE); }

Result<std::string> print_thermal_text(const std::string&, const std::string&,
                                       const PrinterSettings&) {
    return fail(NOT_AVAILABLE);
}

}  // namespace pelmar::printer
