// libFuzzer target: one connection's read buffer through the request-head parser and the
// receiver's classification. Checks the parser's promises on whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "security/http_request_head.hpp"
#include "security/loopback_receiver.hpp"

namespace {

using namespace pelmar;
using namespace pelmar::security;

// Aborting makes libFuzzer record the input as a crash.
void check(bool condition) {
    if (!condition) std::abort();
}

// Checks by address that `part` is a view into `whole`, not a copy. For a 10-byte whole at p, a
// part at p+8 of size 2 passes and one of size 3 fails.
bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The explicit zero test is needed because strchr finds the terminator for c == 0, so the
// punctuation test alone would accept a NUL byte.
bool is_token_text(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
        if (c == 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The receiver's buffer: the received bytes, then zero bytes up to the read limit.
    std::string buffer(LOOPBACK_READ_LIMIT, '\0');
    // Inputs longer than the read limit are cut at the limit. Shorter ones keep the zero padding
    // after their bytes.
    std::memcpy(buffer.data(), data, size < buffer.size() ? size : buffer.size());

    const RequestHead head = parse_request_head(buffer);
    check(head.field_count <= LOOPBACK_MAX_HEADERS);
    // A malformed head must expose neither a target nor any field.
    if (head.status == HeadStatus::malformed) {
        check(!head.target && head.field_count == 0);
    }
    // Any input shorter than the limit leaves trailing zeros, so partial is acceptable only when
    // the input fills the whole buffer with no zero byte.
    if (head.status == HeadStatus::partial) {
        // Only a buffer without zero bytes can run out inside the head.
        check(std::memchr(buffer.data(), 0, buffer.size()) == nullptr);
    }
    // The target must be non-empty, lie inside the buffer, be valid UTF-8, and contain no space,
    // control byte or DEL.
    if (head.target) {
        check(!head.target->empty() && inside(*head.target, buffer));
        check(is_valid_utf8(*head.target));
        for (unsigned char c : *head.target) check(c > 0x20 && c != 0x7F);
    }
    // Field names must be tokens. Values must have no leading or trailing space or tab, and may
    // hold only tab or bytes from 0x20 up, excluding DEL.
    for (const HeaderField& field : head.fields()) {
        check(inside(field.name, buffer) && inside(field.value, buffer));
        check(is_token_text(field.name));
        if (!field.value.empty()) {
            check(field.value.front() != ' ' && field.value.front() != '\t');
            check(field.value.back() != ' ' && field.value.back() != '\t');
        }
        for (unsigned char c : field.value) check(c == '\t' || (c >= 0x20 && c != 0x7F));
    }

    // The same buffer is classified again. A redirect must carry valid UTF-8, and a relay must
    // name one of the two loopback hosts.
    const LoopbackRequest request = classify_loopback_request(buffer);
    if (request.kind == LoopbackRequest::Kind::redirect) check(is_valid_utf8(request.address));
    if (request.kind == LoopbackRequest::Kind::relay)
        check(request.host_word == "localhost" || request.host_word == "127.0.0.1");
    return 0;
}
