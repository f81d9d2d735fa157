// Running a blocking call (a child process, a download, file work) on a thread of its own from a
// coroutine of the asynchronous runtime, so that no worker of the runtime waits on it.
#pragma once

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace pelmar {

// Runs `blocking` on a new, detached thread and resumes the awaiting coroutine on its executor
// with what `blocking` returned; an exception it throws is thrown again from the co_await, and so
// is the system's error when no thread can be started.
//
// The thread shares everything it touches (the callable, the resumption handler and a work guard)
// with nothing but the posted resumption, and is detached as it starts: the coroutine may resume on
// another worker, and its frame end, before the thread that created it runs again, so nothing in
// the frame may refer to it. Once the coroutine has resumed the caller may finish and tear the
// runtime down, so the thread must be done with the runtime by then: it posts through an untracked
// executor and hands the work guard over, to be released on the runtime itself; and since posting
// still wakes a worker after the result is queued (a worker already awake may run it first), the
// posted handler waits until the thread is out of post() before it resumes the coroutine. The
// runtime must outlive the threads still running.
template <class Blocking>
boost::asio::awaitable<std::invoke_result_t<Blocking&>> run_on_own_thread(Blocking blocking) {
    using Value = std::invoke_result_t<Blocking&>;
    static_assert(!std::is_void_v<Value> && !std::is_reference_v<Value>,
                  "the blocking call gives a value");
    std::optional<Value> value =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(std::exception_ptr, std::optional<Value>)>(
            [&blocking](auto handler) {
                auto work =
                    boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                // The thread's share of the call. It stays here too until the thread has started,
                // so that a thread the system refuses can still answer the coroutine.
                using Handler = decltype(handler);
                using Work = decltype(work);
                struct Call {
                    Blocking blocking;
                    Handler handler;
                    Work work;
                    std::atomic<bool> posted{false};
                };
                auto call = std::make_shared<Call>(std::move(blocking), std::move(handler),
                                                   std::move(work));
                try {
                    std::thread([call] {
                        std::exception_ptr error;
                        std::optional<Value> outcome;
                        try {
                            outcome.emplace(call->blocking());
                        } catch (...) {
                            error = std::current_exception();
                        }
                        const auto untracked =
                            boost::asio::prefer(call->work.get_executor(),
                                                boost::asio::execution::outstanding_work.untracked);
                        boost::asio::post(untracked, [call, error, outcome = std::move(outcome),
                                                      work = std::move(call->work)]() mutable {
                            call->posted.wait(false, std::memory_order_acquire);
                            std::move(call->handler)(error, std::move(outcome));
                        });
                        call->posted.store(true, std::memory_order_release);
                        call->posted.notify_one();
                    }).detach();
                } catch (const std::system_error&) {
                    // No thread (the process or user limit reached): the call fails with the
                    // system's error, thrown from the co_await like one the blocking call throws.
                    boost::asio::post(call->work.get_executor(),
                                      [call, error = std::current_exception()]() mutable {
                                          call->work.reset();
                                          std::move(call->handler)(error, std::nullopt);
                                      });
                }
            },
            boost::asio::use_awaitable);
    co_return std::move(*value);
}

}  // namespace pelmar
