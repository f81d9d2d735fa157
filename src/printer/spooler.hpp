// Printer names, queue listing and submission of files to the system print spooler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"

namespace pelmar::printer {

// Stands for the system's default destination.
inline constexpr std::string_view DEFAULT_PRINTER_NAME = "Impresora Predeterminada";

// Collaborators of the spooler commands; the defaults are the production wiring.
struct PrinterSettings {};

// The names of the system's print queues, never empty.
std::vector<std::string> get_system_printers(const PrinterSettings& settings);

// Prints receipt text on a queue; answers the confirmation text or the failure message.
Result<std::string> print_thermal_text(const std::string& receipt_text,
                                       const std::string& printer_name,
                                       const PrinterSettings& settings);

}  // namespace pelmar::printer
