// Resource limits lowered for one block of a test and restored when it ends.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace pelmar::test {

// Sets the soft limit of `resource` to `value` until destroyed. A file-size limit also ignores
// SIGXFSZ meanwhile, so a write past it fails with EFBIG instead of ending the test.
class ScopedLimit {
  public:
    ScopedLimit(int resource, rlim_t value) : resource_(resource) {
        if (::getrlimit(resource_, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        if (resource_ == RLIMIT_FSIZE) previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = value;
        if (::setrlimit(resource_, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~ScopedLimit() { restore(); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

    // Puts the saved limit back now (once).
    void restore() {
        if (restored_) return;
        restored_ = true;
        ::setrlimit(resource_, &saved_);
        if (resource_ == RLIMIT_FSIZE) ::signal(SIGXFSZ, previous_handler_);
    }

  private:
    int resource_;
    rlimit saved_{};
    sighandler_t previous_handler_ = SIG_DFL;
    bool restored_ = false;
};

// Whether this program runs with a sanitizer's runtime, which needs descriptors of its own while
// the program runs: UndefinedBehaviorSanitizer's dynamic-type check opens a pipe to see whether a
// vtable is readable (without one it reports every polymorphic object as invalid), and reports open
// their log file. A test that uses up the process's descriptors cannot be checked by one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_SANITIZER = true;
#else
inline constexpr bool UNDER_SANITIZER = false;
#endif

// The descriptor limit that leaves room for exactly `spare` more descriptors: the process's
// lowest free descriptors are found by duplicating one, and the limit stops below the next one.
inline rlim_t descriptor_limit_with_room(int spare) {
    std::vector<int> free_fds;
    for (int i = 0; i <= spare; ++i) {
        const int fd = ::dup(0);
        if (fd < 0) throw std::runtime_error("dup failed");
        free_fds.push_back(fd);
    }
    for (int fd : free_fds) ::close(fd);
    return static_cast<rlim_t>(*std::max_element(free_fds.begin(), free_fds.end()));
}

}  // namespace pelmar::test
