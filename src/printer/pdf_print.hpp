// Downloading a PDF receipt from the allowed storage hosts and printing it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "printer/spooler.hpp"

namespace pelmar::printer {

// The total time limit of one download, connection and redirects included.
inline constexpr std::chrono::milliseconds PDF_DOWNLOAD_TIMEOUT{15000};
// The largest body that is printed (20 MiB).
inline constexpr std::uint64_t MAX_PDF_BYTES = 20ull * 1024 * 1024;

struct PdfSettings {
    // Hosts a PDF may come from; only the entry at SUBDOMAIN_ENTRY_INDEX admits subdomains. No
    // default: the caller gives the deployment's list, and an empty one refuses every address.
    std::vector<std::string> allowed_hosts;
    std::string extra_ca_file;  // an additional trust anchor (PEM); empty in the shipped host
    std::chrono::milliseconds timeout = PDF_DOWNLOAD_TIMEOUT;
    PrinterSettings spooler;
};

// Downloads `pdf_url` and submits it to `printer_name`; answers the confirmation text or the
// failure message. The download, and then the file and spooler steps, each run on a thread of
// their own, so the calling executor's worker stays free.
boost::asio::awaitable<Result<std::string>> download_and_print_pdf(std::string pdf_url,
                                                                   std::string printer_name,
                                                                   PdfSettings settings);

// The command's answer for the outcome of print_with_lp: the confirmation text, or the
// submission's message unchanged.
Result<std::string> pdf_print_success_message(const Status& submitted);

}  // namespace pelmar::printer
