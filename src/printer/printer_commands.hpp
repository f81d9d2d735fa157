// The printing commands the bridge answers, and the one settings record they run with.
#pragma once

#include "printer/pdf_print.hpp"
#include "printer/spooler.hpp"

namespace pelmar::printer {

// Everything the printing commands can be given. The defaults are the shipped wiring, except the
// deployment's settings (the allowed PDF hosts), which the application hands down from its build
// settings; tests and the developer CLI replace single members. A new printing command keeps its
// settings here.
struct CommandSettings {
    PrinterSettings spooler;  // get_system_printers, print_thermal_text
    PdfSettings pdf;          // download_and_print_pdf
};

}  // namespace pelmar::printer
