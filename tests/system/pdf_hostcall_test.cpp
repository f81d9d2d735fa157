// download_and_print_pdf through the developer CLI as a real process: the dispatcher, the runtime,
// libcurl against the local HTTPS server, and a stub lp found through PATH.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/https_fixture.hpp"

namespace {

using pelmar::test::HttpsServer;
using pelmar::test::StubLp;
using pelmar::test::TempDir;

// Runs the hostcall binary as a child process, passing download_and_print_pdf and a JSON argument,
// then parses the single JSON line on stdout into an Answer. Each case gets fresh temp and lp
// directories. The stub lp is found through PATH and the temporary file lands in TMPDIR, so the
// checks see only that run. The suite's HTTPS server is created once, and its CA file goes with
// --ca-file on every call. Failures are expected to come back as ok false with exit code 0.
struct Answer {
    bool ok = false;
    std::string text;  // the value or the error
};

class PdfHostcall : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Runs hostcall with 127.0.0.1 and localhost allowed (unless `options` says otherwise),
    // `lp` first on PATH and TMPDIR set to `temp`.
    static Answer hostcall(const nlohmann::json& arguments, const StubLp& lp, const TempDir& temp,
                           std::vector<std::string> options = {}) {
        // Only an empty list gets the two allow flags; a non-empty list replaces them entirely,
        // which is how a case runs with the compiled host list.
        if (options.empty())
            options = {"--allow-pdf-host", "127.0.0.1", "--allow-pdf-host", "localhost"};
        std::vector<std::string> argv = {HOSTCALL_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        // The command name and its JSON text come last, after all the options.
        argv.insert(argv.end(),
                    {"--ca-file", server_->ca_file(), "download_and_print_pdf", arguments.dump()});
        const auto run = pelmar::test::run_program(
            argv, {"PATH=" + pelmar::test::path_with(lp.bin_dir()), "TMPDIR=" + temp.path()});
        // Exit code 0 is expected even when the command fails, because the outcome is reported in
        // the JSON.
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.standard_output.ends_with("}\n")) << run.standard_output;
        // Parsed without exceptions; any output that is not an object becomes a failed Answer
        // quoting stdout.
        const auto line = nlohmann::json::parse(run.standard_output, nullptr, false);
        if (!line.is_object()) return {false, "not JSON: " + run.standard_output};
        const bool ok = line.value("ok", false);
        // "<missing>" is used when the expected key is absent, so the comparison fails with a
        // readable value.
        return {ok, line.value(ok ? "value" : "error", std::string("<missing>"))};
    }

    static nlohmann::json args(const std::string& url, const std::string& printer = "Caja 1") {
        return {{"pdfUrl", url}, {"printerName", printer}};
    }

    static HttpsServer* server_;
};

HttpsServer* PdfHostcall::server_ = nullptr;

TEST_F(PdfHostcall, PrintsTheDownloadedFile) {
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    const Answer answer = hostcall(args(server_->url("bytes/70000")), lp, temp);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "Impresión enviada correctamente al spooler");
    EXPECT_TRUE(lp.printed() == pelmar::test::body_pattern(70000));
    ASSERT_EQ(lp.arguments().size(), 3u);
    EXPECT_EQ(lp.arguments()[1], "Caja 1");
    EXPECT_TRUE(lp.arguments()[2].starts_with(temp.path() + "/pelmar_pos_receipt_"));
    EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
}

TEST_F(PdfHostcall, FailureMessages) {
    const std::string refused_url =
        "URL de PDF no autorizada o no segura (requiere HTTPS y almacenamiento de Pelmar)";
    // A 307 to plain http on the same server and port; the error quotes the full refused target.
    const std::string to_http =
        "redirect?code=307&to=http://127.0.0.1:" + std::to_string(server_->port()) + "/bytes/5";
    const struct {
        nlohmann::json arguments;
        std::string error;
        std::vector<std::string> options;
    } cases[] = {
        {args(server_->url("status/404")), "El servidor retornó estado 404 Not Found", {}},
        {args(server_->url("status/425")),
         "El servidor retornó estado 425 <unknown status code>",
         {}},
        {args(server_->url("no-location")), "El servidor retornó estado 302 Found", {}},
        {args(server_->url("chain/10")),
         "Error descargando comprobante: error following redirect for url (" +
             server_->url("chain/1", "localhost") + "): too many redirects",
         {}},
        {args(server_->url(to_http)),
         "Error descargando comprobante: error following redirect for url (" +
             server_->url(to_http) + "): redirect to http://127.0.0.1:" +
             std::to_string(server_->port()) + "/bytes/5 is not allowed",
         {}},
        {args(server_->url("bytes/20971521")),
         "El archivo PDF excede el tamaño máximo permitido (20MB)",
         {}},
        {args("https://evil.example/r.pdf"), refused_url, {}},
        {args(server_->url("bytes/5"), "Caja/1"),
         "Nombre de impresora con caracteres no permitidos",
         {}},
        {args("http://bad", "Caja/1"), refused_url, {}},
        // The compiled list, without the test's hosts.
        {args(server_->url("bytes/5")), refused_url, {"--ca-file", server_->ca_file()}},
        {{{"printerName", "Caja"}},
         "command download_and_print_pdf missing required key pdfUrl",
         {}},
        {{{"pdfUrl", server_->url("bytes/5")}},
         "command download_and_print_pdf missing required key printerName",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        const Answer answer = hostcall(c.arguments, lp, temp, c.options);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.error);
        // No failing case may run lp or leave a file in TMPDIR.
        EXPECT_FALSE(lp.ran());
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
}

TEST_F(PdfHostcall, ServerThatNeverAnswersTimesOutAfterFifteenSeconds) {
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    // A 25 s stall outlasts the 15 s deadline that the CLI applies, so the request times out
    // before any head arrives.
    const std::string url = server_->url("stall-head?seconds=25");
    const Answer answer = hostcall(args(url), lp, temp);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Error descargando comprobante: error sending request for url (" + url +
                               "): operation timed out");
    EXPECT_FALSE(lp.ran());
}

}  // namespace
