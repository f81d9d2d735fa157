#include "printer/pdf_print.hpp"

namespace pelmar::printer {

boost::asio::awaitable<Result<std::string>> download_and_print_pdf(std::string, std::string,
                                                                   PdfSettings) {
    co_return fail("Impresión de PDF no disponible en esta versión");
}

}  // namespace pelmar::printer
