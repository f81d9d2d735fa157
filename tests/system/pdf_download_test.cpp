// The PDF command in-process against a local HTTPS server: what reaches the spooler, the status,
// redirect, size and deadline failures, the temporary file, and the worker left free while the
// network is awaited.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "printer/pdf_print.hpp"
#include "printer/process.hpp"
#include "support/https_fixture.hpp"
#include "support/limits.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::Result;
using pelmar::printer::PdfSettings;
using pelmar::test::HttpsServer;
using pelmar::test::SilentListener;
using pelmar::test::StubLp;
using pelmar::test::TempDir;

// Runs download_and_print_pdf on a one-worker Asio thread pool against a local HTTPS server shared
// by the whole suite. Each case gets a fresh temporary directory and its own stub lp. The tests
// check the returned text, what lp received, and that the temporary directory is empty afterwards.
// The command coroutine flattens the Result into an Answer so use_future can carry it, and
// run_command rebuilds a Result from it. Further tests aim redirects at a SilentListener to prove
// whether a connection was opened at all.
constexpr const char* SENT = "Impresión enviada correctamente al spooler";
// Download and redirect errors start with this prefix, followed by the HTTP client's own text;
// several expectations are built from it.
constexpr const char* DOWNLOAD = "Error descargando comprobante: ";

// The command's outcome in a form that co_spawn can hand to a future.
struct Answer {
    // Selects whether text holds the command's value or its error message.
    bool ok = false;
    std::string text;
};

// Parameters are taken by value so the strings live in the coroutine frame across the co_await,
// instead of referring to the caller's arguments.
boost::asio::awaitable<Answer> command(std::string url, std::string printer, PdfSettings settings) {
    auto result = co_await pelmar::printer::download_and_print_pdf(std::move(url),
                                                                   std::move(printer), settings);
    co_return result ? Answer{true, result.value()} : Answer{false, result.error()};
}

// Rebuilds a Result: the text becomes the value when ok, otherwise the error given to
// pelmar::fail.
Result<std::string> to_result(Answer answer) {
    if (answer.ok) return answer.text;
    return pelmar::fail(answer.text);
}

// Spawns the command on a fresh single-worker pool and blocks the calling thread on the future.
// When get returns, the coroutine has finished and the pool can be destroyed.
Result<std::string> run_command(const std::string& url, const std::string& printer,
                                const PdfSettings& settings) {
    boost::asio::thread_pool pool(1);
    auto answer =
        boost::asio::co_spawn(pool, command(url, printer, settings), boost::asio::use_future);
    return to_result(answer.get());
}

class PdfDownload : public ::testing::Test {
  protected:
    // One server serves every test in the suite: it is created before the first test and deleted
    // after the last, so its port and CA file stay fixed throughout.
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Settings for one case: its own temp dir and stub lp; 127.0.0.1 and localhost allowed.
    PdfSettings settings(const TempDir& temp, const StubLp& lp,
                         std::chrono::milliseconds timeout = 15s) const {
        PdfSettings s;
        s.allowed_hosts = {"127.0.0.1", "localhost"};
        // Trusts the test server's CA in addition to the system store;
        // UntrustedCertificateIsRefused clears this to show the connection then fails.
        s.extra_ca_file = server_->ca_file();
        // Defaults to 15 s. The deadline tests pass 1 s so that a stalled server fails quickly.
        s.timeout = timeout;
        s.spooler.lp_program = lp.path();
        s.spooler.temp_dir = temp.path();
        return s;
    }

    static HttpsServer* server_;
};

HttpsServer* PdfDownload::server_ = nullptr;

// The 20971520-byte case is 20 × 1024 × 1024, the largest body accepted; one byte more is refused
// in the next test. "LOCALHOST" passes because host matching ignores case.
TEST_F(PdfDownload, HandsTheBodyToLpUnchangedAndRemovesTheFile) {
    const struct {
        std::string path;
        std::string host;
        std::string body;
    } cases[] = {
        {"bytes/3000", "127.0.0.1", pelmar::test::body_pattern(3000)},
        {"empty", "127.0.0.1", ""},
        // Nine redirects, alternating between the two allowed hosts.
        {"chain/9", "localhost", pelmar::test::body_pattern(64)},
        {"bytes/10", "LOCALHOST", pelmar::test::body_pattern(10)},
        {"bytes/20971520", "127.0.0.1", pelmar::test::body_pattern(20971520)},
        // The address read as a browser reads it: ends stripped, tabs and newlines removed.
        {"bytes/7 ", "127.0.0.1", pelmar::test::body_pattern(7)},
        {"bytes/\t8\x01\n", "127.0.0.1", pelmar::test::body_pattern(8)},
        // So is a Location: "\x01/bytes/\t5 ".
        {"redirect?to=%01/bytes/%095%20", "127.0.0.1", pelmar::test::body_pattern(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + "/" + c.path);
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        // The printer name "  Caja 1\t" is trimmed to "Caja 1" before reaching lp, as args[1]
        // checks.
        auto result = run_command(server_->url(c.path, c.host), "  Caja 1\t", settings(temp, lp));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result.value(), SENT);
        // Compared with EXPECT_TRUE so that a mismatch on the 20 MB body reports only the size,
        // instead of printing both bodies.
        EXPECT_TRUE(lp.printed() == c.body) << "printed " << lp.printed().size() << " bytes";
        const auto args = lp.arguments();
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], "-d");
        EXPECT_EQ(args[1], "Caja 1");
        // The temporary name is the fixed prefix, a positive decimal number without a leading
        // zero, and .pdf, inside the configured temp dir.
        EXPECT_TRUE(std::regex_match(
            args[2], std::regex(temp.path() + "/pelmar_pos_receipt_[1-9][0-9]*\\.pdf")))
            << args[2];
        // After lp succeeds, the file is removed and the directory is left empty.
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
}

TEST_F(PdfDownload, DefaultPrinterNameGivesLpOnlyThePath) {
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    // A name that trims to "Impresora Predeterminada" makes the command drop -d and the printer,
    // so lp receives only the file path.
    auto result =
        run_command(server_->url("bytes/5"), " Impresora Predeterminada ", settings(temp, lp));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(lp.arguments().size(), 1u);
    EXPECT_TRUE(lp.arguments()[0].starts_with(temp.path() + "/pelmar_pos_receipt_"));
}

TEST_F(PdfDownload, RequestCarriesOnlyHostAndAcceptHeaders) {
    const std::string port = std::to_string(server_->port());
    // The host is requested as checked: in lower case, mapped as a browser maps it, in ASCII.
    const struct {
        std::string url;
        std::string host;
    } cases[] = {
        {server_->url("headers", "LocalHost"), "localhost"},
        {server_->url("headers", "ｌｏｃａｌＨｏｓｔ"), "localhost"},
        // "https:////local<soft hyphen>host:PORT/headers"
        {server_->url("headers", "//local\u00ADhost"), "localhost"},
        {server_->url("headers", "127\u30020\uFF0E0\uFF611"), "127.0.0.1"},
        // A Location read the same way: "https:////%EF%BD%8Cocalhost:PORT/headers" (a
        // percent-encoded full-width "l").
        {server_->url("redirect?to=https:////%25EF%25BD%258Cocalhost:" + port + "/headers"),
         "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        auto result = run_command(c.url, "Caja", settings(temp, lp));
        EXPECT_EQ(
            result ? lp.printed() : result.error(),
            "GET /headers HTTP/1.1\r\nHost: " + c.host + ":" + port + "\r\nAccept: */*\r\n\r\n");
    }
}

// Non-2xx statuses fail with the code and its reason phrase; 425 gets the placeholder for a code
// without a phrase. A 302 or 308 without Location, and a 300 even with one, are reported as
// statuses rather than followed. chain/10 needs one redirect more than the limit, and the error
// names the last URL reached, chain/1 on localhost.
TEST_F(PdfDownload, ResponsesThatAreNotPrintedLeaveNoFileAndDoNotRunLp) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"status/404", "El servidor retornó estado 404 Not Found"},
        {"status/425", "El servidor retornó estado 425 <unknown status code>"},
        {"status/418", "El servidor retornó estado 418 I'm a teapot"},
        {"status/500", "El servidor retornó estado 500 Internal Server Error"},
        {"no-location?code=302", "El servidor retornó estado 302 Found"},
        {"no-location?code=308", "El servidor retornó estado 308 Permanent Redirect"},
        {"redirect?code=300&to=/bytes/5", "El servidor retornó estado 300 Multiple Choices"},
        {"bytes/20971521", "El archivo PDF excede el tamaño máximo permitido (20MB)"},
        {"chain/10", std::string(DOWNLOAD) + "error following redirect for url (" +
                         server_->url("chain/1", "localhost") + "): too many redirects"},
        // An empty Location, or a fragment alone, names the same address again, until the
        // redirects run out (not the folder, which would be another resource).
        {"redirect?to=", std::string(DOWNLOAD) + "error following redirect for url (" +
                             server_->url("redirect?to=") + "): too many redirects"},
        {"redirect?to=%23p", std::string(DOWNLOAD) + "error following redirect for url (" +
                                 server_->url("redirect?to=%23p") + "#p): too many redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        // Every failure must happen before lp runs and leave no temporary file behind.
        auto result = run_command(server_->url(c.path), "Caja", settings(temp, lp));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_FALSE(lp.ran());
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
}

// Ten targets are each tried with five redirect codes, fifty refusals in all. Any connection among
// them would mark the listener as contacted.
TEST_F(PdfDownload, RefusedRedirectTargetsAreNeverContacted) {
    SilentListener target;
    const std::string port = std::to_string(target.port());
    const std::string targets[] = {
        "https://localhost:" + port + "/r.pdf",  // host not on the list
        "http://127.0.0.1:" + port + "/r.pdf",   // not https
        "//localhost:" + port + "/r.pdf",        // relative, to another host
        "////localhost:" + port + "/r.pdf",
        // Read as a browser reads it, "https://%EF%BD%8Cocalhost" is localhost: not on the list.
        "https://%25EF%25BD%258Cocalhost:" + port + "/r.pdf",
        "ftp://127.0.0.1:" + port + "/r.pdf",
        // Addresses that parse but have another scheme or no host: refused, not the status.
        "data:application/pdf;base64,JVBERi0=",
        "file:///etc/passwd",
        "file://127.0.0.1/r.pdf",
        "mailto:recibos@127.0.0.1",
    };
    for (const auto& to : targets) {
        SCOPED_TRACE(to);
        for (const char* code : {"301", "302", "303", "307", "308"}) {
            TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
            StubLp lp(lp_dir);
            PdfSettings s = settings(temp, lp);
            s.allowed_hosts = {"127.0.0.1"};
            const std::string from =
                server_->url("redirect?code=" + std::string(code) + "&to=" + to);
            auto result = run_command(from, "Caja", s);
            ASSERT_FALSE(result);
            // Only the prefix and the URL of the redirecting response are checked; the reason text
            // after them is left unchecked.
            EXPECT_TRUE(result.error().starts_with(
                std::string(DOWNLOAD) + "error following redirect for url (" + from + "): "))
                << result.error();
            EXPECT_FALSE(lp.ran());
        }
    }
    EXPECT_FALSE(target.contacted());

    // The listener does notice a connection: an allowed target is followed to it (and then
    // times out, since it never answers).
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    // A 1 s deadline keeps the wait on the silent listener short. The timeout message names the
    // redirect target, not the first URL.
    auto result = run_command(server_->url("redirect?to=https://127.0.0.1:" + port + "/r.pdf"),
                              "Caja", settings(temp, lp, 1s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string(DOWNLOAD) +
                                  "error sending request for url (https://127.0.0.1:" + port +
                                  "/r.pdf): operation timed out");
    EXPECT_TRUE(target.contacted());
}

TEST_F(PdfDownload, ChecksComeBeforeAnyConnection) {
    SilentListener target;
    const std::string url = "https://127.0.0.1:" + std::to_string(target.port()) + "/r.pdf";
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    const struct {
        std::string url;
        std::string printer;
        std::string message;
    } cases[] = {
        {url, "Caja/1", "Nombre de impresora con caracteres no permitidos"},
        {url, "   ", "Nombre de impresora con caracteres no permitidos"},
        {"http://127.0.0.1:" + std::to_string(target.port()) + "/r.pdf", "Caja/1",
         "URL de PDF no autorizada o no segura (requiere HTTPS y almacenamiento de Pelmar)"},
        {"https://localhost:" + std::to_string(target.port()) + "/r.pdf", "Caja",
         "URL de PDF no autorizada o no segura (requiere HTTPS y almacenamiento de Pelmar)"},
    };
    PdfSettings s = settings(temp, lp);
    s.allowed_hosts = {"127.0.0.1"};
    for (const auto& c : cases) {
        auto result = run_command(c.url, c.printer, s);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.message) << c.url << " " << c.printer;
    }
    // None of the four refusals opened a connection to the listener.
    EXPECT_FALSE(target.contacted());
}

TEST_F(PdfDownload, OneDeadlineCoversHeadRedirectsAndBody) {
    const struct {
        std::string path;
        std::string prefix;
    } cases[] = {
        // No head within the deadline.
        {"stall-head?seconds=5", std::string(DOWNLOAD) + "error sending request for url (" +
                                     server_->url("stall-head?seconds=5") + "): "},
        // The head arrives, the body does not finish.
        {"stall-body?seconds=5",
         "Error leyendo comprobante: request or response body error for url (" +
             server_->url("stall-body?seconds=5") + "): "},
        // Two hops of 0.7 s each: each fits in the limit, together they do not.
        {"redirect?delay=0.7&to=/redirect%3Fdelay%3D0.7%26to%3D/bytes/10",
         std::string(DOWNLOAD) + "error sending request for url (" +
             server_->url("redirect?delay=0.7&to=/bytes/10") + "): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        // A single 1 s deadline covers the whole exchange. A 5 s stall in the head or in the body
        // overruns it, and so do two 0.7 s hops, 1.4 s in all. The body case uses the reading
        // prefix instead of DOWNLOAD, and the redirect case names the second hop, where time runs
        // out.
        auto result = run_command(server_->url(c.path), "Caja", settings(temp, lp, 1s));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.prefix + "operation timed out");
        EXPECT_FALSE(lp.ran());
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
}

// With one worker, another task runs while the command waits for the network or for lp.
TEST_F(PdfDownload, WaitingForTheNetworkOrLpLeavesTheWorkerFree) {
    struct Case {
        const char* name;
        const char* path;
        bool slow_lp;
    };
    // In the network case the head stalls 10 s against a 3 s deadline, so the command fails. In
    // the lp case the download succeeds and the sleeping lp is waited for, so the result is ok.
    for (const Case& c :
         {Case{"network", "stall-head?seconds=10", false}, Case{"lp", "bytes/5", true}}) {
        SCOPED_TRACE(c.name);
        TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
        StubLp lp(lp_dir);
        PdfSettings s = settings(temp, lp, 3s);
        if (c.slow_lp)
            s.spooler.lp_program = pelmar::test::write_stub(lp_dir.path(), "slow-lp", "sleep 10\n");
        boost::asio::thread_pool pool(1);  // one worker: a blocked worker would hold everything
        auto running = boost::asio::co_spawn(pool, command(server_->url(c.path), "Caja", s),
                                             boost::asio::use_future);
        // Once its file is there, lp is about to run or running.
        if (c.slow_lp) {
            // Waiting for the temporary file means the second task is queued while the command is
            // in its lp phase, not still downloading.
            ASSERT_TRUE(pelmar::test::wait_until(
                [&] { return !pelmar::test::directory_entries(temp.path()).empty(); }, 60s));
        }
        // A trivial task on the same single worker; it can only run if the command has suspended
        // instead of blocking the thread.
        auto other = boost::asio::co_spawn(
            pool, []() -> boost::asio::awaitable<int> { co_return 42; }, boost::asio::use_future);
        ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
        // The command must still be in progress when the other task finishes; otherwise the check
        // says nothing about the worker being free.
        EXPECT_EQ(running.wait_for(0s), std::future_status::timeout)
            << "the other task ran only after the command had ended";
        EXPECT_EQ(other.get(), 42);
        EXPECT_EQ(running.get().ok, c.slow_lp);
    }
}

TEST_F(PdfDownload, ProgramsStartedDuringADownloadInheritNoneOfItsSockets) {
    SilentListener target;  // takes the connection and never answers, so the socket stays open
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    PdfSettings s = settings(temp, lp, 2s);
    s.allowed_hosts = {"127.0.0.1"};
    const std::string url = "https://127.0.0.1:" + std::to_string(target.port()) + "/r.pdf";
    // The download runs on another thread so this thread can start a child while the connection is
    // held open.
    auto download = std::async(std::launch::async, [&] { return run_command(url, "Caja", s); });
    // Polls every 10 ms until the listener holds the connection, or the download has already
    // ended.
    while (!target.contacted() && download.wait_for(10ms) != std::future_status::ready) {
    }
    ASSERT_TRUE(target.contacted());
    // $$ is the shell's pid, so the directory that ls itself opens is not listed. Any descriptor
    // beyond 0, 1 and 2 would have been inherited from this process, such as the open socket.
    auto child = pelmar::printer::run_process("sh", {"-c", "ls /proc/$$/fd"});
    // The download still fails at its 2 s deadline, because the listener never answers.
    EXPECT_FALSE(download.get());
    ASSERT_TRUE(child) << child.error();
    std::set<int> seen;
    std::istringstream lines(child.value().standard_output);
    for (std::string line; std::getline(lines, line);) seen.insert(std::stoi(line));
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
}

TEST_F(PdfDownload, FileAndSpoolerFailures) {
    TempDir lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    {
        SCOPED_TRACE("no temporary directory");
        TempDir temp("pelmar-pdf");
        PdfSettings s = settings(temp, lp);
        // Points at a directory that does not exist, so creating the file fails before lp is
        // reached.
        s.spooler.temp_dir = temp / "missing";
        auto result = run_command(server_->url("bytes/5"), "Caja", s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "No se pudo crear archivo temporal: No such file or directory (os error 2)");
        EXPECT_FALSE(lp.ran());
    }
    {
        SCOPED_TRACE("write fails");
        TempDir temp("pelmar-pdf");
        // A file-size limit makes the write stop part way (EFBIG).
        pelmar::test::ScopedLimit small(RLIMIT_FSIZE, 1000);
        auto result = run_command(server_->url("bytes/5000"), "Caja", settings(temp, lp));
        // Lifted straight after the command, so the later cases and checks run without it.
        small.restore();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Error escribiendo archivo temporal: File too large (os error 27)");
        const auto left = pelmar::test::directory_entries(temp.path());
        ASSERT_EQ(left.size(), 1u) << "the partly written file stays";
        EXPECT_FALSE(lp.ran());
    }
    {
        SCOPED_TRACE("a link planted at the file's name is left alone; the next name is taken");
        TempDir temp("pelmar-pdf");
        PdfSettings s = settings(temp, lp);
        pelmar::printer::MillisecondCounter counter;
        s.spooler.counter = &counter;
        // With the fixed clock at 1700000000123 ms, the first name tried is
        // pelmar_pos_receipt_1700000000123.pdf, and the counter moves the next attempt to ...124.
        s.spooler.clock = [] { return std::chrono::system_clock::time_point(1700000000123ms); };
        const std::string victim = temp / "victim";
        { std::ofstream(victim) << "keep"; }
        const std::string path = temp / "pelmar_pos_receipt_1700000000123.pdf";
        // A symlink at the first name must make creation fail rather than follow it into victim.
        // The command then takes the next number.
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        auto result = run_command(server_->url("bytes/5"), "Caja", s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(lp.arguments().back(), temp / "pelmar_pos_receipt_1700000000124.pdf");
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
        // The link itself is left in place, still pointing at victim.
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), victim);
    }
    {
        SCOPED_TRACE("lp fails");
        TempDir temp("pelmar-pdf"), failing_dir("pelmar-lp");
        // This stub fails and outputs the given text; the command's error carries that output,
        // trailing newline included, after its own prefix.
        StubLp failing(failing_dir, "lp: la cola está detenida");
        auto result = run_command(server_->url("bytes/5"), "Caja", settings(temp, failing));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Fallo en impresión: lp: la cola está detenida\n");
        // The temporary file is removed even when lp fails.
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
    {
        SCOPED_TRACE("lp past its time limit");
        TempDir temp("pelmar-pdf"), slow_dir("pelmar-lp");
        PdfSettings s = settings(temp, lp);
        s.spooler.lp_program = pelmar::test::write_stub(slow_dir.path(), "lp", "sleep 60\n");
        // A 60 s sleep against a 1 s limit. Finishing in under 10 s shows that lp is stopped at
        // the limit rather than waited out.
        s.spooler.lp_timeout = 1s;
        const auto started = std::chrono::steady_clock::now();
        auto result = run_command(server_->url("bytes/5"), "Caja", s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Error ejecutando lp en macOS: lp did not finish within 1 s");
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
    {
        SCOPED_TRACE("lp missing");
        TempDir temp("pelmar-pdf");
        PdfSettings s = settings(temp, lp);
        // An lp path that does not exist; only the prefix is checked, since the rest is the
        // system's error text.
        s.spooler.lp_program = temp / "no-lp";
        auto result = run_command(server_->url("bytes/5"), "Caja", s);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Error ejecutando lp en macOS: ")) << result.error();
        EXPECT_TRUE(pelmar::test::directory_entries(temp.path()).empty());
    }
}

TEST_F(PdfDownload, UntrustedCertificateIsRefused) {
    TempDir temp("pelmar-pdf"), lp_dir("pelmar-lp");
    StubLp lp(lp_dir);
    PdfSettings s = settings(temp, lp);
    s.extra_ca_file.clear();  // the system's trust store alone does not know the test CA
    auto result = run_command(server_->url("bytes/5"), "Caja", s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(std::string(DOWNLOAD) +
                                           "error sending request for url (" +
                                           server_->url("bytes/5") + "): "))
        << result.error();
    EXPECT_FALSE(lp.ran());

    // A CA file that does not exist fails while the client is being built, before any request, so
    // the error has a different prefix.
    s.extra_ca_file = temp / "missing.pem";
    result = run_command(server_->url("bytes/5"), "Caja", s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Error inicializando cliente HTTP: builder error: "))
        << result.error();
}

}  // namespace
