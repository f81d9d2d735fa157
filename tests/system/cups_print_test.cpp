// print_thermal_text and get_system_printers against a real, private CUPS scheduler whose raw
// queues deliver to an AppSocket listener in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "printer/process.hpp"
#include "printer/spooler.hpp"
#include "support/cups_fixture.hpp"

namespace {

using pelmar::printer::DEFAULT_PRINTER_NAME;
using pelmar::printer::print_thermal_text;
using pelmar::printer::PrinterSettings;
using pelmar::test::TempDir;

constexpr const char* SENT = "Comprobante enviado correctamente a la impresora";

// Each test gets its own private scheduler and temporary directory, so queues and leftover receipt
// files from one test never show up in another.
class CupsPrint : public ::testing::Test {
  protected:
    void SetUp() override {
        // start() returns an empty string on success and a reason otherwise; without a scheduler
        // the test is skipped, not failed.
        if (auto why = cups_.start(); !why.empty()) GTEST_SKIP() << "no private cupsd: " << why;
        // Receipt files go into tmp_, so temp_files() can show whether each one was removed.
        settings_.temp_dir = tmp_.path();
    }

    // The file names now in tmp_; an empty list means no receipt file was left behind.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    pelmar::test::CupsServer cups_;
    TempDir tmp_{"pelmar-print-tmp"};
    PrinterSettings settings_;
};

TEST_F(CupsPrint, ListsNothingButTheDefaultNameWithoutQueues) {
    EXPECT_EQ(pelmar::printer::get_system_printers({}),
              std::vector<std::string>{std::string(DEFAULT_PRINTER_NAME)});
}

TEST_F(CupsPrint, ListsTheQueuesAsLpstatShowsThem) {
    ASSERT_EQ(cups_.add_queue("Caja_1"), "");
    ASSERT_EQ(cups_.add_queue("Cocina-2"), "");
    EXPECT_EQ(pelmar::printer::get_system_printers({}),
              (std::vector<std::string>{"Caja_1", "Cocina-2"}));
}

TEST_F(CupsPrint, DeliversExactlyTheReceiptBytes) {
    ASSERT_EQ(cups_.add_queue("Termica"), "");
    // The first text has multibyte UTF-8 and no final line feed, so a byte-for-byte match shows
    // nothing is recoded and no line feed is added.
    const std::string no_final_line_feed = "Café con leche  $2.500\nTotal: ñandú 100%";
    const std::string three_line_feeds = "PELMAR POS\n--------\nGracias por su compra\n\n\n";

    auto first = print_thermal_text(no_final_line_feed, "Termica", settings_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), SENT);
    // wait_for_jobs(n) returns the jobs the listener has received; checking the count first keeps
    // a short list from failing as a confusing index error, and the scheduler's log is printed to
    // explain it.
    auto jobs = cups_.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups_.error_log();
    EXPECT_EQ(jobs[0], no_final_line_feed);

    // Surrounding white space (Unicode too) is trimmed before the name reaches lp.
    auto second = print_thermal_text(three_line_feeds, "\u3000 Termica\t", settings_);
    ASSERT_TRUE(second) << second.error();
    jobs = cups_.wait_for_jobs(2);
    ASSERT_EQ(jobs.size(), 2u) << cups_.error_log();
    EXPECT_EQ(jobs[1], three_line_feeds);

    EXPECT_TRUE(temp_files().empty()) << "the temporary file is removed after submission";
}

TEST_F(CupsPrint, TheDefaultNamePrintsOnTheSchedulersDefaultQueue) {
    ASSERT_EQ(cups_.add_queue("Otra"), "");
    ASSERT_EQ(cups_.add_queue("Principal", /*make_default=*/true), "");
    const std::string text(262144, 'x');  // the largest accepted receipt
    // The padded default name must reach the queue marked default ("Principal"), not the first one
    // added ("Otra").
    auto result = print_thermal_text(text, " Impresora Predeterminada ", settings_);
    ASSERT_TRUE(result) << result.error();
    auto jobs = cups_.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups_.error_log();
    EXPECT_EQ(jobs[0], text);
}

TEST_F(CupsPrint, AnUnknownQueueReportsLpsStandardError) {
    ASSERT_EQ(cups_.add_queue("Existe"), "");
    auto result = print_thermal_text("hola\n", "NoExiste", settings_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Fallo en impresión: lp: ")) << result.error();
    // lp's standard error is appended after the prefix exactly as written, trailing line feed
    // included.
    EXPECT_TRUE(result.error().ends_with("\n")) << "lp's standard error is not trimmed";
    EXPECT_TRUE(temp_files().empty()) << "the file is removed after a failed submission too";
}

TEST_F(CupsPrint, CallsInTheSameMillisecondDoNotShareAFile) {
    ASSERT_EQ(cups_.add_queue("Paralela"), "");
    // Every call sees the same instant, so any file name built only from the clock would collide
    // across the eight threads.
    const auto fixed =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
    settings_.clock = [fixed] { return fixed; };
    constexpr int CALLS = 8;
    std::vector<std::thread> threads;
    std::vector<std::string> answers(CALLS);
    std::set<std::string> sent;
    // Each call sends a distinct text; if two calls shared a file, one text would arrive twice and
    // another never, and the set comparison below would fail.
    for (int i = 0; i < CALLS; ++i) sent.insert("ticket " + std::to_string(i) + "\n\n\n");
    for (int i = 0; i < CALLS; ++i)
        threads.emplace_back([&, i] {
            auto r =
                print_thermal_text("ticket " + std::to_string(i) + "\n\n\n", "Paralela", settings_);
            // Each thread writes only its own slot of answers, so no lock is needed.
            answers[i] = r ? r.value() : r.error();
        });
    for (auto& t : threads) t.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, SENT);
    auto jobs = cups_.wait_for_jobs(CALLS);
    // Jobs are compared as a set because the threads reach the scheduler in no fixed order.
    EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()), sent) << cups_.error_log();
}

TEST_F(CupsPrint, HostcallPrintsThroughTheRealDispatcher) {
    ASSERT_EQ(cups_.add_queue("Mostrador"), "");
    // TMPDIR steers the child process's temporary file into tmp_, so the emptiness check below
    // covers hostcall too.
    pelmar::test::ScopedEnv tmpdir("TMPDIR", tmp_.path());
    // The CR LF and the euro sign pass through the JSON argument and must arrive unchanged.
    const std::string text = "Boleta Nº 42\r\nTotal \u20AC 3\n\n\n";
    nlohmann::json args = {{"receiptText", text}, {"printerName", "Mostrador"}};
    auto run = pelmar::printer::run_process(HOSTCALL_PATH, {"print_thermal_text", args.dump()});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().standard_output, std::string(R"({"ok":true,"value":")") + SENT + "\"}\n");
    auto jobs = cups_.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups_.error_log();
    EXPECT_EQ(jobs[0], text);
    EXPECT_TRUE(temp_files().empty());

    auto listed = pelmar::printer::run_process(HOSTCALL_PATH, {"get_system_printers"});
    ASSERT_TRUE(listed) << listed.error();
    // Only the queue this test added is listed, with no default-name fallback.
    EXPECT_EQ(listed.value().standard_output, "{\"ok\":true,\"value\":[\"Mostrador\"]}\n");
}

}  // namespace
