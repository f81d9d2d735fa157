// Downloading a PDF receipt from the allowed storage hosts and printing it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "main/build_settings.hpp"
#include "main/result.hpp"
#include "printer/spooler.hpp"

namespace pelmar::printer {

struct PdfSettings {
    std::vector<std::string> allowed_hosts{build_settings::ALLOWED_PDF_HOSTS.begin(),
                                           build_settings::ALLOWED_PDF_HOSTS.end()};
    std::string extra_ca_file;  // an additional trust anchor (PEM); empty in the shipped host
    std::chrono::milliseconds timeout{15000};
    PrinterSettings spooler;
};

boost::asio::awaitable<Result<std::string>> download_and_print_pdf(std::string pdf_url,
                                                                   std::string printer_name,
                                                                   PdfSettings settings);

}  // namespace pelmar::printer
