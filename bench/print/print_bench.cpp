// Receipt printing end to end against `lp` run directly, on one private CUPS scheduler and one raw
// queue (tests/support/cups_fixture.hpp). Not a test: it prints figures.
//
//   bench/print/run.sh [JOBS]          (builds the target `print_bench` and runs it)
//
// For each of JOBS rounds, interleaved to cancel drift:
//   A  print_thermal_text(text, queue)  — name check, temp file, write, lp, remove
//   B  lp -d queue FILE                 — a file written once beforehand, spawned with
//                                         posix_spawnp + waitpid and nothing else
//   C  hostcall print_thermal_text ...  — the whole developer CLI process, for reference
// and, to isolate the host's own share, both paths again with `lp` replaced by `true`;
// and then waits until the listener has received every job and checks the bytes.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "printer/process.hpp"
#include "printer/spooler.hpp"
#include "support/cups_fixture.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run_lp_directly(const std::string& queue, const std::string& file,
                     const std::string& program = "lp") {
    std::vector<std::string> args = {program, "-d", queue, file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Stats {
    std::vector<double> samples;
    double median() const {
        auto s = samples;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
    double mean() const {
        return samples.empty() ? 0
                               : std::accumulate(samples.begin(), samples.end(), 0.0) /
                                     static_cast<double>(samples.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 40;
    const char* hostcall = argc > 2 ? argv[2] : nullptr;
    pelmar::test::CupsServer cups;
    if (auto why = cups.start(); !why.empty()) {
        std::fprintf(stderr, "cannot start a private cupsd: %s\n", why.c_str());
        return 1;
    }
    if (auto why = cups.add_queue("Bench"); !why.empty()) {
        std::fprintf(stderr, "lpadmin: %s\n", why.c_str());
        return 1;
    }
    pelmar::test::TempDir tmp("pelmar-bench");
    pelmar::printer::PrinterSettings settings;
    settings.temp_dir = tmp.path();
    std::string text;
    for (int line = 0; line < 40; ++line)
        text +=
            "Producto " + std::to_string(line) + " ........ $" + std::to_string(990 * line) + "\n";
    text += "\n\n\n";
    const std::string file = tmp / "direct.txt";
    pelmar::test::write_file(file, text);
    const std::string args =
        nlohmann::json({{"receiptText", text}, {"printerName", "Bench"}}).dump();
    pelmar::test::ScopedEnv tmpdir("TMPDIR", tmp.path());

    // Warm-up: one of each, not counted.
    (void)pelmar::printer::print_thermal_text(text, "Bench", settings);
    run_lp_directly("Bench", file);
    std::size_t expected = 2;

    Stats command, direct, cli;
    for (int i = 0; i < jobs; ++i) {
        auto start = Clock::now();
        auto result = pelmar::printer::print_thermal_text(text, "Bench", settings);
        command.samples.push_back(ms_since(start));
        if (!result) {
            std::fprintf(stderr, "print_thermal_text: %s\n", result.error().c_str());
            return 1;
        }
        start = Clock::now();
        if (!run_lp_directly("Bench", file)) {
            std::fprintf(stderr, "lp failed\n");
            return 1;
        }
        direct.samples.push_back(ms_since(start));
        expected += 2;
        if (hostcall) {
            start = Clock::now();
            auto run = pelmar::printer::run_process(hostcall, {"print_thermal_text", args});
            cli.samples.push_back(ms_since(start));
            if (!run || run.value().standard_output.find("\"ok\":true") == std::string::npos) {
                std::fprintf(stderr, "hostcall failed\n");
                return 1;
            }
            ++expected;
        }
    }
    auto start = Clock::now();
    auto delivered = cups.listener().wait_for_jobs(expected, std::chrono::seconds(600));
    const double drain_ms = ms_since(start);
    std::size_t exact = 0;
    for (const auto& job : delivered) exact += job == text;

    std::printf("jobs per variant: %d (interleaved), receipt %zu bytes, queue raw socket://\n",
                jobs, text.size());
    std::printf("A print_thermal_text      median %7.2f ms  mean %7.2f ms\n", command.median(),
                command.mean());
    std::printf("B lp -d Bench FILE        median %7.2f ms  mean %7.2f ms\n", direct.median(),
                direct.mean());
    if (hostcall)
        std::printf("C hostcall (whole CLI)    median %7.2f ms  mean %7.2f ms\n", cli.median(),
                    cli.mean());
    std::printf("ratio A/B                 median %.3f  mean %.3f  (goal <= 1.10)\n",
                command.median() / direct.median(), command.mean() / direct.mean());
    std::printf("delivered %zu of %zu jobs, %zu byte-exact; spooler drained the rest in %.0f ms\n",
                delivered.size(), expected, exact, drain_ms);

    // The host's own share, without the spooler's noise: the same two paths with `lp` replaced by
    // `true`, which does nothing.
    pelmar::printer::PrinterSettings no_spooler = settings;
    no_spooler.lp_program = "true";
    Stats own, bare;
    for (int i = 0; i < 200; ++i) {
        auto t = Clock::now();
        (void)pelmar::printer::print_thermal_text(text, "Bench", no_spooler);
        own.samples.push_back(ms_since(t));
        t = Clock::now();
        run_lp_directly("Bench", file, "true");
        bare.samples.push_back(ms_since(t));
    }
    std::printf(
        "with lp = true (200 each): command median %.3f ms, bare spawn median %.3f ms, "
        "host overhead %.3f ms per receipt\n",
        own.median(), bare.median(), own.median() - bare.median());
    return delivered.size() == expected && exact == expected ? 0 : 1;
}
