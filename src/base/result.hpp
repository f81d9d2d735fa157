// Value-or-failure results shared by every host module.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pelmar {

// The failure side of a Result: one human-readable message and, when the operating system
// reported the failure, its error number (0 when there is none).
struct Failure {
    std::string message;
    int error_number = 0;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

// The system's description of an error number followed by the number: "{} (os error {})".
inline std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// A failure the operating system reported: "{} (os error {})" after `head`, keeping the number.
inline Failure fail_os(int error_number, std::string_view head = {}) {
    std::string message(head);
    message += os_error_text(error_number);
    return Failure{std::move(message), error_number};
}

// Either a value of T or a failure. Errors are values; nothing here throws.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : data_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    // The failure's message; only for a failed result.
    const std::string& error() const { return std::get<1>(data_).message; }
    // The failure's operating-system error number; 0 for a success or a failure without one.
    int error_number() const { return ok() ? 0 : std::get<1>(data_).error_number; }
    // The failure whole, to hand on as it is; only for a failed result.
    const Failure& failure() const { return std::get<1>(data_); }

  private:
    std::variant<T, Failure> data_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failed_(true), failure_(std::move(failure)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure_.message; }
    int error_number() const { return failure_.error_number; }
    const Failure& failure() const { return failure_; }

  private:
    bool failed_ = false;
    Failure failure_;
};

using Status = Result<void>;

}  // namespace pelmar
