#include "printer/pdf_print.hpp"

#include <exception>
#include <utility>

#include "base/own_thread.hpp"
#include "base/text.hpp"
#include "printer/http_client.hpp"
#include "printer/http_status.hpp"
#include "printer/pdf_url.hpp"

namespace pelmar::printer {

// Every message of the PDF command.
namespace messages {
constexpr std::string_view PDF_URL_REFUSED =
    "URL de PDF no autorizada o no segura (requiere HTTPS y almacenamiento de Pelmar)";
constexpr std::string_view PDF_CLIENT = "Error inicializando cliente HTTP: ";  // + client error
constexpr std::string_view PDF_DOWNLOAD = "Error descargando comprobante: ";   // + client error
constexpr std::string_view PDF_STATUS = "El servidor retornó estado ";         // + status text
constexpr std::string_view PDF_READ = "Error leyendo comprobante: ";           // + client error
constexpr std::string_view PDF_TOO_LARGE =
    "El archivo PDF excede el tamaño máximo permitido (20MB)";
constexpr std::string_view PDF_TEMP_WRITE = "Error escribiendo archivo temporal: ";  // + error text
constexpr std::string_view PDF_SENT = "Impresión enviada correctamente al spooler";
}  // namespace messages

namespace {

// A downloaded document goes to the spooler as "pelmar_pos_receipt_<milliseconds>.pdf".
constexpr SpoolFile PDF_FILE{"pelmar_pos_receipt", "pdf", messages::PDF_TEMP_WRITE};

HttpGetResult run_transfer(const Url& url, const HttpGetOptions& options) {
    try {
        return http_get(url, options);
    } catch (const std::exception& error) {
        HttpGetResult result;
        result.outcome = HttpGetResult::Outcome::request_failed;
        result.error = HttpError{HttpErrorKind::request, url.text(), error.what()};
        return result;
    }
}

}  // namespace

Result<std::string> pdf_print_success_message(const Status& submitted) {
    if (!submitted) return fail(submitted.error());
    return std::string(messages::PDF_SENT);
}

boost::asio::awaitable<Result<std::string>> download_and_print_pdf(std::string pdf_url,
                                                                   std::string printer_name,
                                                                   PdfSettings settings) {
    auto url = check_pdf_url(pdf_url, settings.allowed_hosts);
    if (!url) co_return fail(std::string(messages::PDF_URL_REFUSED));

    auto name = check_printer_name(printer_name);
    if (!name) co_return fail(name.error());

    HttpGetOptions options;
    options.timeout = settings.timeout;
    options.extra_ca_file = settings.extra_ca_file;
    options.redirect_allowed = [allowed = settings.allowed_hosts](const Url& target) {
        return is_allowed_redirect_target(target, allowed);
    };
    // Whatever arrives is counted; past the limit the bytes are only counted, not kept.
    options.body_keep_limit = MAX_PDF_BYTES + 1;

    // Each blocking step is a named callable: GCC 12 mishandles a lambda temporary inside a
    // co_await expression (its captures are destroyed twice).
    auto download = [url = std::move(*url), options = std::move(options)] {
        return run_transfer(url, options);
    };
    HttpGetResult response = co_await run_on_own_thread(std::move(download));
    switch (response.outcome) {
        case HttpGetResult::Outcome::client_failed:
            co_return fail(concat(messages::PDF_CLIENT, http_error_text(response.error)));
        case HttpGetResult::Outcome::request_failed:
            co_return fail(concat(messages::PDF_DOWNLOAD, http_error_text(response.error)));
        case HttpGetResult::Outcome::status:
            co_return fail(concat(messages::PDF_STATUS, status_text(response.status)));
        case HttpGetResult::Outcome::body_failed:
            co_return fail(concat(messages::PDF_READ, http_error_text(response.error)));
        case HttpGetResult::Outcome::complete:
            break;
    }
    if (response.body_size > MAX_PDF_BYTES) co_return fail(std::string(messages::PDF_TOO_LARGE));

    // The temporary file's failure messages ("Ruta temporal inválida", "No se pudo crear archivo
    // temporal: {}") are this command's too.
    auto submission = [body = std::move(response.body), name = std::move(name.value()),
                       spooler = std::move(settings.spooler)] {
        return print_as_temp_file(body, PDF_FILE, name, spooler);
    };
    Status submitted = co_await run_on_own_thread(std::move(submission));
    co_return pdf_print_success_message(submitted);
}

}  // namespace pelmar::printer
