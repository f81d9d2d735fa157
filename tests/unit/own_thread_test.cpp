// run_on_own_thread: the blocking call runs on a thread of its own, the awaiting coroutine resumes
// on its executor with the value (or the exception), and the executor keeps running until then.
#include "base/own_thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support/limits.hpp"

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::thread::id blocking_on;
    std::thread::id resumed_on;
    std::string value;
    std::string error;
};

boost::asio::awaitable<void> await_blocking(Seen& seen, bool throws) {
    // Move-only state travels with the call.
    auto blocking = [&seen, throws, text = std::make_unique<std::string>("listo")] {
        std::this_thread::sleep_for(50ms);
        seen.blocking_on = std::this_thread::get_id();
        if (throws) throw std::runtime_error("falló");
        return *text;
    };
    try {
        seen.value = co_await pelmar::run_on_own_thread(std::move(blocking));
    } catch (const std::runtime_error& error) {
        seen.error = error.what();
    }
    seen.resumed_on = std::this_thread::get_id();
}

TEST(RunOnOwnThread, ResumesOnTheExecutorWithTheValueOrTheException) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        boost::asio::io_context io;
        Seen seen;
        boost::asio::co_spawn(io, await_blocking(seen, throws), boost::asio::detached);
        // run() returns only once nothing is left to do: the pending call counts as work.
        io.run();
        EXPECT_NE(seen.blocking_on, std::thread::id());
        EXPECT_NE(seen.blocking_on, std::this_thread::get_id());
        EXPECT_EQ(seen.resumed_on, std::this_thread::get_id());
        EXPECT_EQ(seen.value, throws ? "" : "listo");
        EXPECT_EQ(seen.error, throws ? "falló" : "");
    }
}

// A thread the system refuses (the user's process limit reached) fails the awaited call with the
// system's error; the process goes on. The call runs in a child process that becomes an
// unprivileged user allowed one process, so that the limit binds and nothing else is touched.
TEST(RunOnOwnThread, AThreadTheSystemRefusesFailsTheCall) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user under a process limit";
    if (pelmar::test::UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer's runtime needs threads of its own";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one{1, 1};
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0)
            ::_exit(10);
        boost::asio::io_context io;
        int outcome = 11;  // the call ended neither way
        auto call = [&outcome]() -> boost::asio::awaitable<void> {
            try {
                co_await pelmar::run_on_own_thread([] { return 1; });
                outcome = 12;  // a thread ran after all
            } catch (const std::system_error&) {
                outcome = 0;
            }
        };
        boost::asio::co_spawn(io, call(), boost::asio::detached);
        try {
            io.run();
        } catch (...) {
            ::_exit(
                13);  // out of the executor's run(): on a runtime worker, the end of the process
        }
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
