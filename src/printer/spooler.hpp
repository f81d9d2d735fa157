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

// The character and length rule on an already trimmed name.
bool is_valid_printer_name(std::string_view trimmed_name);

// Trims the argument and accepts it by the rule or as the default name; yields the trimmed name.
Result<std::string> check_printer_name(std::string_view argument);

// A path for a temporary file "<prefix>_<milliseconds>.<extension>" in the user's temp directory.
Result<std::string> temp_file_path(std::string_view prefix, std::string_view extension);

// Submits a file to a queue (or to the default destination) and waits for `lp` to end.
Status print_with_lp(const std::string& path, const std::string& printer_name);

// Prints receipt text on a queue; answers the confirmation text or the failure message.
Result<std::string> print_thermal_text(const std::string& receipt_text,
                                       const std::string& printer_name,
                                       const PrinterSettings& settings);

}  // namespace pelmar::printer
