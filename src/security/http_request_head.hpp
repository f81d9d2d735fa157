// The loopback receiver's request-head parser: the HTTP/1.1 request line and header fields, read
// from one fixed buffer that the single read of a connection filled (zero bytes after the data).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace pelmar::security {

// Room for header fields; a head with one more field is malformed.
inline constexpr std::size_t LOOPBACK_MAX_HEADERS = 32;

enum class HeadStatus {
    complete,   // the empty line that ends the head was found
    partial,    // the buffer ended inside the head: what was complete is kept
    malformed,  // a byte that the syntax does not allow, a 33rd field or a target that is not UTF-8
};

struct HeaderField {
    std::string_view name;
    std::string_view value;  // without leading and trailing spaces and tabs
};

struct RequestHead {
    HeadStatus status = HeadStatus::malformed;
    // Set once the whole request line, line end included, lies in the buffer.
    std::optional<std::string_view> target;
    std::array<HeaderField, LOOPBACK_MAX_HEADERS> field_storage{};
    std::size_t field_count = 0;  // fields whose whole line lies in the buffer

    std::span<const HeaderField> fields() const { return {field_storage.data(), field_count}; }
};

// Parses the whole buffer. Empty lines ("\r\n" or "\n") before the request line are skipped; the
// request line is `method SP target SP version`, the version "HTTP/1.0" or "HTTP/1.1"; lines end
// with "\r\n" or a bare "\n". The views in the result point into `buffer`.
RequestHead parse_request_head(std::string_view buffer);

}  // namespace pelmar::security
