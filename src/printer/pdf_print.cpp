#include "printer/pdf_print.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <thread>
#include <utility>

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

// Runs the blocking download on a thread of its own and resumes the coroutine on its executor
// with the result. The thread owns everything it touches (URL, options, handler, work guard) and
// is detached as it starts: the coroutine may resume on another worker, and its frame end, before
// the thread that created it runs again, so nothing in the frame may refer to it.
boost::asio::awaitable<HttpGetResult> get_on_own_thread(Url url, HttpGetOptions options) {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   void(HttpGetResult)>(
        [&url, &options](auto handler) {
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            std::thread([url = std::move(url), options = std::move(options),
                         handler = std::move(handler), work = std::move(work)]() mutable {
                HttpGetResult outcome = run_transfer(url, options);
                // Once the result is posted the caller may finish and tear the runtime down, so
                // this thread must not touch the runtime afterwards: it posts through an untracked
                // executor and hands the work guard over, to be released on the runtime itself.
                const auto untracked = boost::asio::prefer(
                    work.get_executor(), boost::asio::execution::outstanding_work.untracked);
                boost::asio::post(
                    untracked,
                    [handler = std::move(handler), outcome = std::move(outcome),
                     work = std::move(work)]() mutable { std::move(handler)(std::move(outcome)); });
            }).detach();
        },
        boost::asio::use_awaitable);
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

    HttpGetResult response = co_await get_on_own_thread(std::move(*url), std::move(options));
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
    co_return pdf_print_success_message(
        print_as_temp_file(response.body, PDF_FILE, name.value(), settings.spooler));
}

}  // namespace pelmar::printer
