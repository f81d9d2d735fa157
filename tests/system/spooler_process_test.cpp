// The child-process helper against real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>

#include "printer/process.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::printer::run_process;

class Process : public ::testing::Test {
  protected:
    // The host ignores SIGPIPE for its whole life; so does this test process.
    void SetUp() override { previous_ = ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { ::signal(SIGPIPE, previous_); }
    sighandler_t previous_;
};

TEST_F(Process, PassesArgumentsUnchangedWithoutAShell) {
    auto run = run_process("printf", {"[%s]", "a b", "", "ñ", "$HOME", "*", ";ls"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().succeeded());
    EXPECT_EQ(run.value().standard_output, "[a b][][ñ][$HOME][*][;ls]");
    EXPECT_EQ(run.value().standard_error, "");
}

TEST_F(Process, StandardInputIsEmpty) {
    auto run = run_process("cat", {});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().succeeded());
    EXPECT_EQ(run.value().standard_output, "");
}

TEST_F(Process, CollectsLargeOutputsOnBothStreamsWhole) {
    // Several megabytes on standard error before a byte on standard output: a reader that drained
    // one pipe after the other would dead-lock here.
    auto run = run_process("sh", {"-c",
                                  "head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                  "head -c 5000000 /dev/zero | tr '\\0' o; echo end >&2"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().succeeded());
    EXPECT_EQ(run.value().standard_output, std::string(5000000, 'o'));
    EXPECT_EQ(run.value().standard_error, std::string(3000000, 'e') + "end\n");
}

TEST_F(Process, CannotStartAMissingProgram) {
    auto run = run_process("pelmar-no-such-program", {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(run.error_number(), ENOENT);
}

TEST_F(Process, CannotStartAFileWithoutExecutePermission) {
    pelmar::test::TempDir dir;
    pelmar::test::write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "plain").c_str(), 0644);
    auto run = run_process(dir / "plain", {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "Permission denied (os error 13)");
    EXPECT_EQ(run.error_number(), EACCES);
}

TEST_F(Process, FindsProgramsThroughPath) {
    pelmar::test::TempDir dir;
    pelmar::test::write_stub(dir.path(), "pelmar-stub-hello", "echo hello \"$@\"\n");
    pelmar::test::ScopedEnv path("PATH", pelmar::test::path_with(dir.path()));
    auto run = run_process("pelmar-stub-hello", {"there"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().standard_output, "hello there\n");
}

TEST_F(Process, ReportsExitStatusAndSignal) {
    auto exited = run_process("sh", {"-c", "echo partial; echo why >&2; exit 3"});
    ASSERT_TRUE(exited) << exited.error();
    EXPECT_FALSE(exited.value().succeeded());
    EXPECT_TRUE(exited.value().exited);
    EXPECT_EQ(exited.value().exit_code, 3);
    EXPECT_EQ(exited.value().standard_output, "partial\n");
    EXPECT_EQ(exited.value().standard_error, "why\n");

    auto killed = run_process("sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_FALSE(killed.value().succeeded());
    EXPECT_FALSE(killed.value().exited);
    EXPECT_EQ(killed.value().signal, SIGTERM);
}

TEST_F(Process, ChildStartsWithDefaultSignalsAndNoBlockedSignals) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto run = run_process("grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(run) << run.error();
    const std::string& out = run.value().standard_output;
    ASSERT_EQ(out.size(),
              std::string("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n").size())
        << out;
    EXPECT_EQ(out.substr(0, 24), "SigBlk:\t0000000000000000");
    // Signals 1 to 31 (SIGPIPE among them) are at their default. glibc's posix_spawn leaves its
    // two internal real-time signals (32, 33) ignored; its own programs re-arm them when needed.
    const unsigned long long ignored = std::stoull(out.substr(33, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << out;
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST_F(Process, ChildEndsBySigpipeWhenItsReaderIsGone) {
    // `yes` writes forever into a pipe whose reader (head) quits: with the host's SIG_IGN
    // inherited it would loop on EPIPE or report an error; with the default it dies quietly.
    auto status = run_process("bash", {"-c", "yes | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}"});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status.value().standard_output, std::to_string(128 + SIGPIPE) + "\n");
}

TEST_F(Process, GivesTheChildNoDescriptorOfOursButItsThree) {
    // Not even a descriptor left without close-on-exec (as libraries open their sockets, or as
    // this test process may have inherited some) reaches the child.
    const int open_to_children = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open_to_children, 0);
    auto run = run_process("sh", {"-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"});
    ::close(open_to_children);
    ASSERT_TRUE(run) << run.error();
    std::set<int> seen;
    std::istringstream lines(run.value().standard_output);
    std::string line;
    std::string stdin_target;
    while (std::getline(lines, line)) {
        if (line.starts_with("/"))
            stdin_target = line;
        else
            seen.insert(std::stoi(line));
    }
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(stdin_target, "/dev/null");
}

TEST_F(Process, ChildLeadsAProcessGroupOfItsOwn) {
    auto run = run_process("sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"});
    ASSERT_TRUE(run) << run.error();
    std::istringstream lines(run.value().standard_output);
    std::string pid, group;
    lines >> pid >> group;
    EXPECT_EQ(group, pid);
    EXPECT_NE(std::to_string(::getpgrp()), pid);
}

TEST_F(Process, EndsWithinItsTimeLimitAsWithoutOne) {
    auto run = run_process("sh", {"-c", "echo ok; echo note >&2; exit 4"}, 30s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run.value().timed_out);
    EXPECT_TRUE(run.value().exited);
    EXPECT_EQ(run.value().exit_code, 4);
    EXPECT_EQ(run.value().standard_output, "ok\n");
    EXPECT_EQ(run.value().standard_error, "note\n");
}

// Past its limit the child is ended with its whole process group and reaped, however it keeps the
// wait going; what it wrote before the limit is kept.
TEST_F(Process, PastItsTimeLimitTheChildsGroupIsEndedAndTheOutputSoFarKept) {
    pelmar::test::TempDir dir;
    const std::string pids = dir / "pids";
    const struct {
        const char* name;
        std::string script;
        bool exited;  // the child itself had exited (with status 3) before the limit
    } cases[] = {
        {"sleeps", "sleep 60 &\necho $$ $! > " + pids + "\necho before; printf partial\nwait\n",
         false},
        {"leaves_a_grandchild_holding_the_pipes",
         "sleep 60 &\necho $$ $! > " + pids + "\necho before; printf partial\nexit 3\n", true},
        {"closes_its_pipes_and_keeps_running",
         "echo before; printf partial\nexec >/dev/null 2>&1\nsleep 60 &\necho $$ $! > " + pids +
             "\nwait\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pids.c_str());
        const auto started = std::chrono::steady_clock::now();
        auto run = run_process("sh", {"-c", c.script}, 500ms);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(run) << run.error();
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 10s);
        EXPECT_TRUE(run.value().timed_out);
        EXPECT_FALSE(run.value().succeeded());
        EXPECT_EQ(run.value().exited, c.exited);
        if (c.exited)
            EXPECT_EQ(run.value().exit_code, 3);
        else
            EXPECT_EQ(run.value().signal, SIGKILL);
        EXPECT_EQ(run.value().standard_output, "before\npartial");
        const std::vector<pid_t> noted = pelmar::test::pids_in(pids);
        EXPECT_EQ(noted.size(), 2u);
        for (pid_t pid : noted)
            EXPECT_TRUE(pelmar::test::process_ends(pid, 5s)) << pid << " runs on";
    }
}

}  // namespace
