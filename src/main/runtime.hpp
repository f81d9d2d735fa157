// The host's shared asynchronous runtime: a pool of worker threads for command tasks.
#pragma once

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace pelmar {

// The workers run until the runtime goes; tasks still queued then are dropped. When a worker
// cannot be started, the constructor stops and joins those already running and throws the
// thread's std::system_error.
class Runtime {
  public:
    using executor_type = boost::asio::io_context::executor_type;

    explicit Runtime(std::size_t threads = default_thread_count()) {
        workers_.reserve(threads);
        try {
            for (std::size_t i = 0; i < threads; ++i)
                workers_.emplace_back([this] { context_.run(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Runtime() { stop(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    executor_type executor() { return context_.get_executor(); }

    static std::size_t default_thread_count() {
        return std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }

  private:
    void stop() {
        context_.stop();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<executor_type> work_ = boost::asio::make_work_guard(context_);
    std::vector<std::thread> workers_;
};

}  // namespace pelmar
