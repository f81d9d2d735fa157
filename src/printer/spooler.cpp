#include "printer/spooler.hpp"

namespace pelmar::printer {

std::vector<std::string> get_system_printers(const PrinterSettings&) {
    return {std::string(DEFAULT_PRINTER_NAME)};
}

Result<std::string> print_thermal_text(const std::string&, const std::string&,
                                       const PrinterSettings&) {
    return fail("Impresión de tickets no disponible en esta versión");
}

}  // namespace pelmar::printer
