// run_on_own_thread: the blocking call runs on a thread of its own, the awaiting coroutine resumes
// on its executor with the value (or the exception), and the executor keeps running until then.
#include "base/own_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
