// The host's shared asynchronous runtime: a pool of worker threads for command tasks.
#pragma once

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace pelmar {

class Runtime {
  public:
    explicit Runtime(std::size_t threads = default_thread_count()) : pool_(threads) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    static std::size_t default_thread_count() {
        return std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }

  private:
    boost::asio::thread_pool pool_;
};

}  // namespace pelmar
