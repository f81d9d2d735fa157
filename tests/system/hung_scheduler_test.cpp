// The real CUPS clients (lpstat, lp) against a print scheduler that accepts connections and never
// answers, as a hung cupsd or a stopped print server does: a loopback listener named by
// CUPS_SERVER. Left alone, both clients wait about three minutes; the listing answers the default
// name at its limit and a print fails at its own, leaving no receipt file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "printer/process.hpp"
#include "printer/spooler.hpp"
#include "support/loopback_listener.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::printer::PrinterSettings;
using pelmar::test::ScopedEnv;
using pelmar::test::TempDir;

// Far below the clients' own three minutes, far above the limits under test.
constexpr auto BOUND = 10s;

class HungScheduler : public ::testing::Test {
  protected:
    HungScheduler() { settings_.temp_dir = tmp_.path(); }
    ~HungScheduler() override { ::close(scheduler_.fd); }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Connections complete in the listen queue and are never read or answered.
    pelmar::test::LoopbackListener scheduler_ = pelmar::test::listen_on_loopback(64);
    ScopedEnv server_{"CUPS_SERVER", "127.0.0.1:" + std::to_string(scheduler_.port)};
    TempDir tmp_{"pelmar-hung-tmp"};
    PrinterSettings settings_;
};

TEST_F(HungScheduler, ListingAnswersTheDefaultNameAtItsLimit) {
    const std::vector<std::string> fallback{std::string(pelmar::printer::DEFAULT_PRINTER_NAME)};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pelmar::printer::get_system_printers(PrinterSettings{}), fallback);
    EXPECT_LT(std::chrono::steady_clock::now() - started, BOUND);

    // The same through the real dispatcher and runtime with the shipped settings.
    started = std::chrono::steady_clock::now();
    auto listed = pelmar::printer::run_process(HOSTCALL_PATH, {"get_system_printers"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, BOUND);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed.value().standard_output,
              "{\"ok\":true,\"value\":[\"Impresora Predeterminada\"]}\n");
}

TEST_F(HungScheduler, PrintFailsAtTheLpLimitAndRemovesTheFile) {
    settings_.lp_timeout = 2s;
    for (const char* queue : {"Caja", "Impresora Predeterminada"}) {
        SCOPED_TRACE(queue);
        const auto started = std::chrono::steady_clock::now();
        auto result = pelmar::printer::print_thermal_text("Total $1.000\n\n\n", queue, settings_);
        EXPECT_LT(std::chrono::steady_clock::now() - started, BOUND);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Error ejecutando lp en macOS: lp did not finish within 2 s");
        EXPECT_TRUE(temp_files().empty());
    }
}

// The shipped limit and message, through the real dispatcher and runtime.
TEST_F(HungScheduler, ShippedWiringEndsLpAfterThirtySeconds) {
    ScopedEnv tmpdir("TMPDIR", tmp_.path());
    const auto started = std::chrono::steady_clock::now();
    auto run = pelmar::printer::run_process(
        HOSTCALL_PATH, {"print_thermal_text", R"({"receiptText":"x\n","printerName":"Caja"})"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().standard_output,
              "{\"ok\":false,\"error\":\"Error ejecutando lp en macOS: lp did not finish within "
              "30 s\"}\n");
    EXPECT_GE(took, 30s);
    EXPECT_LT(took, 30s + BOUND);
    EXPECT_TRUE(temp_files().empty());
}

}  // namespace
