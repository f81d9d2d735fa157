// print_thermal_text, print_with_lp and get_system_printers against stub `lp` and `lpstat`
// scripts placed first on PATH: the exact argument vector, exit statuses, standard error, missing
// programs, the lpstat line rules, the time limits of both programs, and a write that really fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "printer/process.hpp"
#include "printer/spooler.hpp"
#include "support/limits.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace pelmar::printer;
using namespace std::chrono_literals;
using pelmar::test::file_exists;
using pelmar::test::read_file;
using pelmar::test::ScopedEnv;
using pelmar::test::TempDir;
using pelmar::test::write_stub;

// The success text print_thermal_text returns; the hostcall test at the end expects the same text
// inside its JSON reply.
constexpr const char* SENT = "Comprobante enviado correctamente a la impresora";

// Cuts the bytes at each NUL and keeps the piece before it, so any bytes after the last NUL are
// dropped; that fits the stub's printf '%s\0', which ends every argument with a NUL. For example
// "-d\0Q 1\0" gives {"-d", "Q 1"}, and an empty input gives an empty vector.
std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') {
            // The piece runs from start up to the NUL, not including it; two NULs in a row give i
            // - start of zero, which yields an empty argument rather than skipping it.
            parts.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// Members are built in declaration order, so bin_ exists before path_ puts it first on PATH. They
// are destroyed in reverse order, so PATH is restored before the three directories go away.
class Stubs : public ::testing::Test {
  protected:
    // Receipts go to tmp_ so temp_files() can show what a call left behind; tests that need
    // another directory overwrite temp_dir after this runs.
    void SetUp() override { settings_.temp_dir = tmp_.path(); }

    // A stub that records its arguments (NUL-separated), its standard input, the content and mode
    // of its last argument, then runs `tail` (exit status, output).
    void stub(const std::string& name, const std::string& tail) {
        // Record files are named after the stub, so lp and lpstat records never mix, but each run
        // of one stub overwrites its last record. The .content and .mode files are only written
        // when the last argument is a regular file, so an earlier run's copies can remain.
        const std::string rec = log_.path() + "/" + name;
        // cat and stat are called by absolute path because the tests change PATH. `for last`
        // leaves the final argument in $last, and the receipt's content and mode are copied while
        // lp runs, before the caller removes the file.
        write_stub(bin_.path(), name,
                   "printf '%s\\0' \"$@\" > '" + rec +
                       ".args'\n"
                       "/bin/cat > '" +
                       rec +
                       ".stdin'\n"
                       "for last; do :; done\n"
                       "if [ -f \"$last\" ]; then /bin/cat \"$last\" > '" +
                       rec +
                       ".content';"
                       " /usr/bin/stat -c %a \"$last\" > '" +
                       rec + ".mode'; fi\n" + tail);
    }
    // Returns the arguments of the latest run of that stub, in order.
    std::vector<std::string> args_of(const std::string& name) {
        return split_nul(read_file(log_.path() + "/" + name + ".args"));
    }
    // Looks only for the .args file, so a test that asks whether a second call ran must first
    // delete the record of the first one (as the limit test does).
    bool ran(const std::string& name) { return file_exists(log_.path() + "/" + name + ".args"); }
    std::string recorded(const std::string& name, const std::string& what) {
        return read_file(log_.path() + "/" + name + "." + what);
    }
    // Lists only the direct entries of tmp_, by file name; an empty result means nothing was left
    // behind.
    std::vector<std::string> temp_files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The name must be pelmar_receipt_, then a positive number with no leading zero, then .txt,
    // directly inside tmp_; for example tmp/pelmar_receipt_7000.txt matches, but
    // pelmar_receipt_0.txt does not.
    void expect_receipt_path(const std::string& path) {
        EXPECT_TRUE(
            std::regex_match(path, std::regex(tmp_.path() + R"(/pelmar_receipt_[1-9][0-9]*\.txt)")))
            << path;
    }

    TempDir bin_{"pelmar-stub-bin"};
    TempDir log_{"pelmar-stub-log"};
    TempDir tmp_{"pelmar-stub-tmp"};
    // Needs bin_ already built, which the member order ensures.
    ScopedEnv path_{"PATH", pelmar::test::path_with(bin_.path())};
    PrinterSettings settings_;
};

// The name is trimmed of a leading space and U+00A0 and a trailing tab, but its inner space stays,
// and lp gets -d and the name as two separate arguments.
TEST_F(Stubs, NamedQueueGetsDashDAndTheTrimmedNameAsSeparateArguments) {
    stub("lp", "echo 'request id is Caja-1 (1 file(s))'\n");
    // The non-ASCII letter, double space and $ would show up in the recorded content if the text
    // were re-encoded or expanded by a shell.
    const std::string text = "Café  $1.000\nTotal";
    auto result = print_thermal_text(text, " \u00A0Caja Principal\t", settings_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(), SENT);
    auto args = args_of("lp");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "-d");
    EXPECT_EQ(args[1], "Caja Principal");
    expect_receipt_path(args[2]);
    EXPECT_EQ(recorded("lp", "content"), text) << "exact bytes, no line feed added";
    EXPECT_EQ(recorded("lp", "stdin"), "") << "lp's standard input is empty";
    EXPECT_TRUE(temp_files().empty()) << "the file is removed after the submission";
}

TEST_F(Stubs, DefaultNameGivesThePathAlone) {
    stub("lp", "");
    // Both spellings must count as the default: the plain one, and one with leading spaces and a
    // trailing U+3000 ideographic space that is trimmed away.
    for (const std::string name :
         {"Impresora Predeterminada", "  Impresora Predeterminada\u3000"}) {
        auto result = print_thermal_text("x\n\n\n", name, settings_);
        ASSERT_TRUE(result) << result.error();
        auto args = args_of("lp");
        ASSERT_EQ(args.size(), 1u) << name;
        expect_receipt_path(args[0]);
        EXPECT_EQ(recorded("lp", "content"), "x\n\n\n");
    }
    // The match is case-sensitive: the upper-case spelling is treated as a queue and gets -d.
    ASSERT_TRUE(print_thermal_text("x", "IMPRESORA PREDETERMINADA", settings_));
    EXPECT_EQ(args_of("lp").at(0), "-d") << "another case is an ordinary queue name";
    EXPECT_EQ(args_of("lp").at(1), "IMPRESORA PREDETERMINADA");
}

// The queue "Q 1" stays one argument. The second call passes no settings and uses the default
// name, so lp gets the path alone.
TEST_F(Stubs, PrintWithLpDirectly) {
    stub("lp", "");
    const std::string file = tmp_ / "doc.pdf";
    pelmar::test::write_file(file, "%PDF-1.4");
    ASSERT_TRUE(print_with_lp(file, "Q 1", settings_));
    EXPECT_EQ(args_of("lp"), (std::vector<std::string>{"-d", "Q 1", file}));
    ASSERT_TRUE(print_with_lp(file, std::string(DEFAULT_PRINTER_NAME)));
    EXPECT_EQ(args_of("lp"), (std::vector<std::string>{file}));
    EXPECT_TRUE(file_exists(file)) << "print_with_lp leaves removal to its caller";
}

// Another user on the machine never reads a receipt, whatever the umask lets through.
TEST_F(Stubs, FileIsReadableByItsOwnerOnlyWhateverTheUmask) {
    stub("lp", "");
    // umask returns the mask it replaces, so old holds the caller's mask; the loop sets its own
    // masks and old is put back at the end.
    const mode_t old = ::umask(022);
    // 022 is the usual mask, 0 would let the file be read by all, and 077 is stricter. Getting 600
    // under each shows the mode is set explicitly and does not come from the mask.
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        ::umask(mask);
        ASSERT_TRUE(print_thermal_text("x", "Q", settings_));
        EXPECT_EQ(recorded("lp", "mode"), "600\n") << "umask " << mask;
    }
    ::umask(old);
}

// An lp that fails, whatever way it ends, reports its whole standard error (read as UTF-8 with
// U+FFFD for what is not) and the receipt file is removed.
TEST_F(Stubs, FailedSubmissionReportsTheWholeStandardErrorAndRemovesTheFile) {
    // The message is the prefix followed by standard error unchanged, with no trimming: "
    // partial\n\n" keeps its spaces and blank line. Standard output is never used, so the case
    // that writes only to it gets the bare prefix.
    const struct {
        const char* name;
        std::string tail;
        std::string message;
    } cases[] = {
        {"non_zero_exit", "echo 'lp: The printer or class does not exist.' >&2\nexit 1\n",
         "Fallo en impresión: lp: The printer or class does not exist.\n"},
        {"non_zero_exit_without_standard_error", "echo 'request id is nothing' \nexit 2\n",
         "Fallo en impresión: "},
        {"killed_by_signal", "printf '  partial\\n\\n' >&2\nkill -KILL $$\n",
         "Fallo en impresión:   partial\n\n"},
        {"invalid_utf8", "printf 'mal \\377\\300 fin' >&2\nexit 1\n",
         "Fallo en impresión: mal \uFFFD\uFFFD fin"},
    };
    // In the invalid_utf8 case, \377 and \300 each become one U+FFFD.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub("lp", c.tail);
        auto result = print_thermal_text("x", "Q", settings_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(Stubs, MissingLpCannotBeStartedAndTheFileIsRemoved) {
    // This ScopedEnv overrides path_ for the test body and restores it first when it goes out of
    // scope. No lp stub was written, so starting lp fails with ENOENT.
    ScopedEnv only_stubs("PATH", bin_.path());  // an empty directory: no lp anywhere
    auto result = print_thermal_text("x", "Q", settings_);
    ASSERT_FALSE(result);
    // The OS text from starting the process is kept and given the lp prefix, unlike the "Fallo en
    // impresión" prefix used when lp runs and fails.
    EXPECT_EQ(result.error(),
              "Error ejecutando lp en macOS: No such file or directory (os error 2)");
    EXPECT_TRUE(temp_files().empty());
}

// The output has a CRLF line, text after each name, an empty line, a line of spaces, a name after
// a tab, and a last line with no line feed. The expected list shows that blank lines are skipped,
// leading whitespace is ignored, and a final line without a line feed still counts when lpstat
// ends on its own.
TEST_F(Stubs, LpstatLinesAreSplitAndTheFirstWordTaken) {
    stub("lpstat",
         "printf 'Caja accepting requests since Mon 01 Jan\\r\\n"
         "Cocina accepting requests\\n\\n   \\n\\tTabulada x\\nUltima'\n");
    EXPECT_EQ(get_system_printers(settings_),
              (std::vector<std::string>{"Caja", "Cocina", "Tabulada", "Ultima"}));
    // lpstat is run with -a only, and its standard input is empty.
    EXPECT_EQ(args_of("lpstat"), std::vector<std::string>{"-a"});
    EXPECT_EQ(recorded("lpstat", "stdin"), "");
}

// A stand-in's lines that start a long sleep in the background and note both process ids (the
// stand-in's and the sleep's) in `pids`.
std::string start_sleeper(const std::string& pids) {
    // $$ is the stub shell's id and $! is the background sleep's id. The 60 s sleep is far past
    // any limit here, so it ends only if it is killed.
    return "sleep 60 &\necho $$ $! > '" + pids + "'\n";
}

// Both processes noted by start_sleeper in `pids` have ended.
void expect_sleeper_ended(const std::string& pids) {
    // Checking for two ids confirms the stub got as far as noting both processes before the checks
    // on them.
    const std::vector<pid_t> noted = pelmar::test::pids_in(pids);
    EXPECT_EQ(noted.size(), 2u);
    // Each process gets up to 5 s to be gone after the call returns.
    for (pid_t pid : noted) EXPECT_TRUE(pelmar::test::process_ends(pid, 5s)) << pid << " runs on";
}

// Names that lpstat printed count however it ended, past its time limit included (it is then
// ended with its process group, and a line it had not finished does not count); with none, the
// list is the default name.
TEST_F(Stubs, LpstatNamesCountHoweverItEndsAndNoneGivesTheDefaultName) {
    // A 1 s limit keeps the sleeper cases short. The 10 s bound below then tells ending at the
    // limit apart from waiting out the 60 s sleep.
    settings_.lpstat_timeout = 1s;
    const std::string fallback(DEFAULT_PRINTER_NAME);
    const std::string pids = log_ / "lpstat.pids";
    // A non-zero exit or a signal does not discard names already printed, and standard error is
    // never read as names. "Ba" has no line feed when the limit ends lpstat, so it is dropped,
    // unlike "Ultima" in the earlier test. In the exit_0 case the sleep keeps lpstat's output open
    // after lpstat exits, so only the limit ends the read.
    const struct {
        const char* name;
        std::string script;
        std::vector<std::string> names;
        bool sleeper = false;  // started by start_sleeper, to be ended at the limit
    } cases[] = {
        {"non_zero_exit_after_names",
         "echo 'Caja accepting'\necho 'B accepting'\necho 'lpstat: oops' >&2\nexit 1\n",
         {"Caja", "B"}},
        {"killed_after_a_name", "echo 'Caja accepting'\nkill -TERM $$\n", {"Caja"}},
        {"no_output", "", {fallback}},
        {"no_destinations", "echo 'lpstat: No destinations added.' >&2\nexit 1\n", {fallback}},
        {"blank_lines_only", "printf '\\n \\t\\r\\n'\n", {fallback}},
        {"a_name_then_a_wait_past_the_limit",
         "echo 'Caja accepting requests'\n" + start_sleeper(pids) + "wait\n",
         {"Caja"},
         true},
        {"names_and_an_unfinished_line_past_the_limit",
         "printf 'Caja a\\nCocina b\\nBa'\n" + start_sleeper(pids) + "wait\n",
         {"Caja", "Cocina"},
         true},
        {"nothing_past_the_limit", start_sleeper(pids) + "wait\n", {fallback}, true},
        {"a_name_and_a_grandchild_holding_the_output_past_the_limit",
         "echo 'Caja accepting'\n" + start_sleeper(pids) + "exit 0\n",
         {"Caja"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pids.c_str());
        stub("lpstat", c.script);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(get_system_printers(settings_), c.names);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "lpstat was waited for";
        if (c.sleeper) expect_sleeper_ended(pids);
    }
}

// A missing lpstat gives the same result as empty output: a one-element list holding the default
// name.
TEST_F(Stubs, MissingLpstatGivesTheDefaultName) {
    ScopedEnv only_stubs("PATH", bin_.path());
    EXPECT_EQ(get_system_printers(settings_),
              std::vector<std::string>{std::string(DEFAULT_PRINTER_NAME)});
}

// About 0.7 MB goes to each stream, interleaved line by line. If standard error were not drained
// while standard output is read, the stub would block once its error pipe filled.
TEST_F(Stubs, LargeLpstatOutputIsReadWhole) {
    stub("lpstat",
         "i=0; while [ $i -lt 20000 ]; do echo \"Q$i accepting requests since ever\"; "
         "echo 'noise on stderr, noise on stderr' >&2; i=$((i+1)); done\n");
    auto names = get_system_printers(settings_);
    ASSERT_EQ(names.size(), 20000u);
    EXPECT_EQ(names.front(), "Q0");
    EXPECT_EQ(names.back(), "Q19999");
}

// An lp that has not ended at its limit is ended with everything it started (the whole process
// group), the receipt file is removed and the call fails with the time-limit message.
TEST_F(Stubs, LpPastItsTimeLimitIsEndedWithItsGroupAndTheFileRemoved) {
    // The message below shows this limit in whole seconds: 1s appears as "1 s".
    settings_.lp_timeout = 1s;
    const std::string pids = log_ / "lp.pids";
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"sleeps", start_sleeper(pids) + "wait\n"},
        {"leaves_a_grandchild_holding_its_output", start_sleeper(pids) + "exit 0\n"},
        {"closes_its_output_and_keeps_running",
         "exec >/dev/null 2>&1\n" + start_sleeper(pids) + "wait\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pids.c_str());
        stub("lp", c.tail);
        const auto started = std::chrono::steady_clock::now();
        auto result = print_thermal_text("x", "Q", settings_);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "lp was waited for";
        ASSERT_FALSE(result);
        // A time-out uses the same prefix as a failed start, not the "Fallo en impresión" prefix
        // of an lp that ran and failed.
        EXPECT_EQ(result.error(), "Error ejecutando lp en macOS: lp did not finish within 1 s");
        EXPECT_TRUE(temp_files().empty());
        expect_sleeper_ended(pids);
    }
}

// The file name is predictable, and the temporary directory may be shared with other users.
// Whatever is planted at the next name (a file, a hard link to someone's file, a link, a dangling
// link, a directory) is left exactly as it was, and the receipt goes to the next free name.
TEST_F(Stubs, SomethingPlantedAtTheNextNameIsLeftAloneAndTheNextNameTaken) {
    struct Planted {
        const char* kind;
        std::function<void(const std::string& path, const std::string& victim)> plant;
    };
    const Planted cases[] = {
        {"file",
         [](const std::string& path, const std::string&) {
             pelmar::test::write_file(path, std::string(1000, 'o'));
         }},
        {"hard link",
         [](const std::string& path, const std::string& victim) {
             ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
         }},
        {"link",
         [](const std::string& path, const std::string& victim) {
             ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
         }},
        {"dangling link",
         [](const std::string& path, const std::string& victim) {
             ASSERT_EQ(::symlink((victim + "-new").c_str(), path.c_str()), 0);
         }},
        {"directory", [](const std::string& path,
                         const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
    };
    stub("lp", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case gets a fresh shared directory, so earlier plants never affect it.
        TempDir shared("pelmar-shared-tmp");
        settings_.temp_dir = shared.path();
        // A fresh counter and a clock fixed at 7 s after the epoch make the first name
        // pelmar_receipt_7000.txt (7 s is 7000 ms); when that name is taken, the next one tried is
        // 7001.
        MillisecondCounter counter;
        settings_.counter = &counter;
        settings_.clock = [] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(7));
        };
        const std::string victim = shared / "victim";
        pelmar::test::write_file(victim, "keep");
        const std::string planted = shared / "pelmar_receipt_7000.txt";
        c.plant(planted, victim);
        struct stat before {};
        // lstat, not stat, so a link is recorded as itself, not as the file it points to.
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        // Content is kept only for regular files (the plain file and the hard link); links and the
        // directory are compared by inode, mode and size.
        const std::string planted_content =
            S_ISREG(before.st_mode) ? read_file(planted) : std::string();

        auto result = print_thermal_text("ticket", "Q", settings_);
        ASSERT_TRUE(result) << result.error();
        // With queue Q the path is the third argument, after -d Q.
        EXPECT_EQ(args_of("lp").at(2), shared / "pelmar_receipt_7001.txt");
        EXPECT_EQ(recorded("lp", "content"), "ticket");

        struct stat after {};
        ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(read_file(planted), planted_content);
        }
        // The victim is unchanged and no file exists at the dangling link's target, so creating
        // the receipt did not follow a link.
        EXPECT_EQ(read_file(victim), "keep");
        EXPECT_FALSE(file_exists(victim + "-new"));
        EXPECT_FALSE(file_exists(shared / "pelmar_receipt_7001.txt")) << "the receipt is removed";
    }
}

// Names are tried one millisecond after another, a bounded number of times.
TEST_F(Stubs, TakenNamesAreSkippedUpToTheLimit) {
    stub("lp", "");
    MillisecondCounter counter;
    settings_.counter = &counter;
    settings_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7)); };
    const auto name_at = [this](int count) {
        return tmp_ / ("pelmar_receipt_" + std::to_string(count) + ".txt");
    };
    // Fills TEMP_FILE_ATTEMPTS - 1 names from 7000 up, leaving one free name in range: the last
    // one, 7000 + TEMP_FILE_ATTEMPTS - 1. For example, with 10 attempts 7000 to 7008 are planted
    // and 7009 is used.
    for (int count = 7000; count < 7000 + TEMP_FILE_ATTEMPTS - 1; ++count)
        pelmar::test::write_file(name_at(count), "planted");
    ASSERT_TRUE(print_thermal_text("last free name", "Q", settings_));
    EXPECT_EQ(args_of("lp").at(2), name_at(7000 + TEMP_FILE_ATTEMPTS - 1));
    EXPECT_EQ(recorded("lp", "content"), "last free name");

    ::unlink((log_.path() + "/lp.args").c_str());
    // With a fresh counter the test expects names to be tried again from 7000.
    MillisecondCounter fresh;
    settings_.counter = &fresh;
    // Now every name in the range is taken. The error carries the last EEXIST, lp never runs, the
    // planted files stay as they were, and no name past the limit is created.
    pelmar::test::write_file(name_at(7000 + TEMP_FILE_ATTEMPTS - 1), "planted");
    auto result = print_thermal_text("no free name", "Q", settings_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No se pudo crear archivo temporal: File exists (os error 17)");
    EXPECT_FALSE(ran("lp"));
    for (int count = 7000; count < 7000 + TEMP_FILE_ATTEMPTS; ++count)
        EXPECT_EQ(read_file(name_at(count)), "planted") << count;
    EXPECT_FALSE(file_exists(name_at(7000 + TEMP_FILE_ATTEMPTS)));
}

// A write that really fails: a 4 KiB tmpfs as the temporary directory (ENOSPC).
TEST_F(Stubs, FullDiskLeavesTheFileAndReportsTheSystemsText) {
    stub("lp", "");
    const std::string small = tmp_ / "small";
    ::mkdir(small.c_str(), 0755);
    // Mounting usually needs privileges; without them the test is skipped.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << pelmar::os_error_text(errno)
                     << " (the RLIMIT_FSIZE test covers the write failure)";
    settings_.temp_dir = small;
    // 262144 bytes (256 KiB) is far more than the 4 KiB tmpfs holds, so the write must fail with
    // ENOSPC.
    auto result = print_thermal_text(std::string(262144, 'z'), "Q", settings_);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(small))
        left.push_back(entry.path().string());
    // Entries and size are read before the unmount, because the file goes away with the tmpfs.
    std::uintmax_t size = left.size() == 1 ? std::filesystem::file_size(left[0]) : 0;
    ::umount2(small.c_str(), MNT_DETACH);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Error escribiendo ticket temporal: No space left on device (os error 28)");
    ASSERT_EQ(left.size(), 1u) << "the file stays after a write failure";
    // Uses .* because left holds full paths rather than file names.
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(.*/pelmar_receipt_[0-9]+\.txt)")));
    EXPECT_GT(size, 0u) << "a partial write was made before the failure";
    EXPECT_FALSE(ran("lp")) << "nothing is submitted after a write failure";
}

// Another real write failure: a file-size limit (EFBIG after a partial write).
TEST_F(Stubs, FileSizeLimitFailsTheWrite) {
    stub("lp", "");
    pelmar::test::ScopedLimit small(RLIMIT_FSIZE, 1000);
    // 5000 bytes against a 1000-byte limit: the first 1000 bytes are written, then the write fails
    // with EFBIG, leaving a 1000-byte file.
    auto result = print_thermal_text(std::string(5000, 'z'), "Q", settings_);
    // The limit is restored before any assertion, so a failed ASSERT cannot return with it still
    // in force.
    small.restore();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Error escribiendo ticket temporal: File too large (os error 27)");
    auto left = temp_files();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(tmp_ / left[0]), 1000u) << "the partial write was kept";
    EXPECT_FALSE(ran("lp"));
}

TEST_F(Stubs, UncreatableFileReportsTheSystemsText) {
    stub("lp", "");
    // The directory does not exist, so creating the file fails with ENOENT, reported under the
    // create prefix rather than the write prefix.
    settings_.temp_dir = tmp_ / "missing-dir";
    auto result = print_thermal_text("x", "Q", settings_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "No se pudo crear archivo temporal: No such file or directory (os error 2)");
    EXPECT_FALSE(ran("lp"));
}

TEST_F(Stubs, TmpdirFromTheEnvironmentIsUsed) {
    stub("lp", "");
    // The trailing slash must not double the separator, since expect_receipt_path expects a single
    // slash before the name.
    ScopedEnv tmpdir("TMPDIR", tmp_.path() + "/");
    // Default-constructed settings take the directory from TMPDIR.
    ASSERT_TRUE(print_thermal_text("x", "Q", PrinterSettings{}));
    expect_receipt_path(args_of("lp").at(2));
}

TEST_F(Stubs, HostcallRunsTheCommandWithTheProductionWiring) {
    stub("lp", "");
    ScopedEnv tmpdir("TMPDIR", tmp_.path());
    const std::string args = R"({"receiptText":"Total \u00f1 $1\n\n\n","printerName":" Caja 2 "})";
    // Runs the hostcall program as a child process, which inherits the stub PATH and TMPDIR.
    auto run = pelmar::printer::run_process(HOSTCALL_PATH, {"print_thermal_text", args});
    ASSERT_TRUE(run) << run.error();
    // The reply is one JSON line: ok set to true, with the success text as its value.
    EXPECT_EQ(run.value().standard_output, std::string(R"({"ok":true,"value":")") + SENT + "\"}\n");
    auto lp_args = args_of("lp");
    ASSERT_EQ(lp_args.size(), 3u);
    EXPECT_EQ(lp_args[0], "-d");
    EXPECT_EQ(lp_args[1], "Caja 2");
    expect_receipt_path(lp_args[2]);
    EXPECT_EQ(recorded("lp", "content"), "Total \u00f1 $1\n\n\n");
    EXPECT_TRUE(temp_files().empty());

    // The listing comes back as a JSON array of first words, in lpstat's order.
    stub("lpstat", "printf 'Uno x\\nDos y\\n'\n");
    auto listed = pelmar::printer::run_process(HOSTCALL_PATH, {"get_system_printers"});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed.value().standard_output, "{\"ok\":true,\"value\":[\"Uno\",\"Dos\"]}\n");
}

}  // namespace
