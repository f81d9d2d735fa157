// temp_file_path: the name's form, the directory, the clock, collisions; and the receipt command's
// checks that run before any file or process.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "printer/spooler.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace pelmar::printer;
using pelmar::test::ScopedEnv;
using std::chrono::system_clock;

PrinterSettings at(system_clock::time_point when, MillisecondCounter& counter) {
    PrinterSettings settings;
    settings.clock = [when] { return when; };
    settings.counter = &counter;
    return settings;
}

TEST(TempFilePath, FormIsPrefixCountExtension) {
    MillisecondCounter counter;
    auto settings =
        at(system_clock::time_point(std::chrono::nanoseconds(1700000000123999999)), counter);
    settings.temp_dir = "/var/tmp/x";
    auto path = temp_file_path("pelmar_receipt", "txt", settings);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path.value(), "/var/tmp/x/pelmar_receipt_1700000000123.txt");
}

TEST(TempFilePath, ExactlyOneSeparatorWithOrWithoutTrailingSlash) {
    MillisecondCounter counter;
    const auto when = system_clock::time_point(std::chrono::milliseconds(42));
    {
        ScopedEnv tmpdir("TMPDIR", "/some/dir/");
        EXPECT_EQ(temp_file_path("p", "pdf", at(when, counter)).value(), "/some/dir/p_42.pdf");
    }
    {
        ScopedEnv tmpdir("TMPDIR", "/some/dir");
        EXPECT_EQ(temp_file_path("p", "pdf", at(when, counter)).value(), "/some/dir/p_43.pdf");
    }
}

TEST(TempFilePath, FallsBackToTmp) {
    MillisecondCounter counter;
    ScopedEnv tmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_file_path("p", "txt", at(system_clock::time_point{}, counter)).value(),
              "/tmp/p_0.txt");
}

TEST(TempFilePath, ClockBeforeTheEpochCountsZero) {
    MillisecondCounter counter;
    auto settings = at(system_clock::time_point(-std::chrono::hours(24 * 365)), counter);
    settings.temp_dir = "/t";
    EXPECT_EQ(temp_file_path("pelmar_receipt", "txt", settings).value(), "/t/pelmar_receipt_0.txt");
}

TEST(TempFilePath, InvalidUtf8DirectoryIsRefused) {
    MillisecondCounter counter;
    ScopedEnv tmpdir("TMPDIR",
                     "/tmp/bad\xFF"
                     "dir");
    auto path = temp_file_path("pelmar_receipt", "txt", at(system_clock::now(), counter));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "Ruta temporal inválida");
}

TEST(TempFilePath, RealClockAndProcessCounterGiveDistinctNamesUnderContention) {
    constexpr int THREADS = 8;
    constexpr int EACH = 500;
    std::vector<std::vector<std::string>> paths(THREADS);
    std::vector<std::thread> threads;
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            system_clock::now().time_since_epoch())
                            .count();
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i)
                paths[t].push_back(temp_file_path("pelmar_receipt", "txt").value());
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> unique;
    const std::regex form(R"(.*/pelmar_receipt_([1-9][0-9]*)\.txt)");
    for (const auto& list : paths)
        for (const auto& path : list) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(path, match, form)) << path;
            EXPECT_GE(std::stoll(match[1]), before);
            unique.insert(path);
        }
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(THREADS * EACH));
}

TEST(MillisecondCounter, GivesTheClockOrTheNextFreeCount) {
    MillisecondCounter counter;
    EXPECT_EQ(counter.next(100), 100u);
    EXPECT_EQ(counter.next(100), 101u);
    EXPECT_EQ(counter.next(100), 102u);
    EXPECT_EQ(counter.next(500), 500u);
    EXPECT_EQ(counter.next(20), 501u);  // a clock stepped back never repeats a name
}

// The checks of print_thermal_text that end it before a file or a process exists.
TEST(PrintThermalTextChecks, NameBeforeSizeAndSizeInBytes) {
    PrinterSettings settings;
    settings.lp_program = "/nonexistent/lp";  // never reached
    settings.temp_dir = "/nonexistent-dir";
    const std::string size_message =
        "El contenido del ticket está vacío o excede el límite de 256KB";
    const std::string name_message = "Nombre de impresora con caracteres no permitidos";

    EXPECT_EQ(print_thermal_text("", "a/b", settings).error(), name_message);
    EXPECT_EQ(print_thermal_text("", "   ", settings).error(), name_message);
    EXPECT_EQ(print_thermal_text("", "Caja", settings).error(), size_message);
    EXPECT_EQ(print_thermal_text(std::string(262145, 'x'), "Caja", settings).error(), size_message);
    std::string two_byte;
    for (int i = 0; i < 131073; ++i) two_byte += "ñ";
    EXPECT_EQ(print_thermal_text(two_byte, "Caja", settings).error(), size_message);
    // 262144 bytes pass the size check and reach the file step (which fails here).
    EXPECT_EQ(print_thermal_text(two_byte.substr(2), "Caja", settings).error(),
              "No se pudo crear archivo temporal: No such file or directory (os error 2)");
    EXPECT_EQ(print_thermal_text(std::string(262144, 'x'), "Caja", settings).error(),
              "No se pudo crear archivo temporal: No such file or directory (os error 2)");
}

TEST(PrintThermalTextChecks, InvalidTempDirectory) {
    PrinterSettings settings;
    settings.temp_dir = "/tmp/\xC3(";
    EXPECT_EQ(print_thermal_text("x", "Caja", settings).error(), "Ruta temporal inválida");
}

}  // namespace
