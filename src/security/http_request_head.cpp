/*
 * Parses an HTTP/1.0 or 1.1 request head from a buffer in one forward pass. HeadParser keeps a
 * cursor into the buffer and fills a RequestHead whose target and header views point into that
 * buffer, so the buffer must outlive the result. run decides the status and parse then clears the
 * target and fields of a malformed head, so a malformed result carries none, while a partial one
 * keeps what came before the cut.
 */
#include "security/http_request_head.hpp"

#include "base/text.hpp"

namespace pelmar::security {

namespace {

// tchar of HTTP: "!#$%&'*+-.^_`|~", digits and letters.
bool is_token(unsigned char byte) {
    // A token excludes space, ':' and '/', so a method ends at its space and a field name at its
    // colon.
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z'))
        return true;
    switch (byte) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// Visible ASCII and every byte from 0x80 up; space, controls and NUL end a target.
bool is_target_byte(unsigned char byte) { return (byte >= 0x21 && byte <= 0x7E) || byte >= 0x80; }

// A zero byte is not a value byte, so in a zero-padded buffer the value stops there and line_end
// calls the line malformed.
bool is_value_byte(unsigned char byte) {
    return byte == '\t' || byte == ' ' || is_target_byte(byte);
}

// Walks the buffer once. Every step either advances, ends the head (complete), runs out of buffer
// (partial) or meets a byte that does not fit (malformed).
class HeadParser {
  public:
    explicit HeadParser(std::string_view buffer) : buffer_(buffer) {}

    RequestHead parse() {
        head_.status = run();
        if (head_.status == HeadStatus::malformed) {
            head_.target.reset();
            head_.field_count = 0;
        }
        return head_;
    }

  private:
    enum class Step { ok, partial, malformed };

    bool at_end() const { return at_ >= buffer_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(buffer_[at_]); }

    // A line end at the cursor: "\r\n" or "\n".
    Step line_end() {
        // A CR at the buffer's end is partial because its LF may still come; a CR followed by
        // anything else is malformed.
        if (at_end()) return Step::partial;
        if (peek() == '\n') {
            ++at_;
            return Step::ok;
        }
        if (peek() != '\r') return Step::malformed;
        ++at_;
        if (at_end()) return Step::partial;
        if (peek() != '\n') return Step::malformed;
        ++at_;
        return Step::ok;
    }

    // Only called with a non-ok step.
    static HeadStatus status_of(Step step) {
        return step == Step::partial ? HeadStatus::partial : HeadStatus::malformed;
    }

    HeadStatus run() {
        // Empty lines before the request line.
        while (true) {
            // An empty buffer, or one holding only empty lines, is partial.
            if (at_end()) return HeadStatus::partial;
            if (peek() != '\r' && peek() != '\n') break;
            if (Step step = line_end(); step != Step::ok) return status_of(step);
        }

        // Method.
        const std::size_t method_start = at_;
        while (!at_end() && is_token(peek())) ++at_;
        // Running out inside the method is partial, as more token bytes may follow.
        if (at_end()) return HeadStatus::partial;
        // An empty method or any separator but one space is malformed, e.g. "GET\t/".
        if (at_ == method_start || peek() != ' ') return HeadStatus::malformed;
        ++at_;

        // Request target.
        const std::size_t target_start = at_;
        while (!at_end() && is_target_byte(peek())) ++at_;
        if (at_end()) return HeadStatus::partial;
        if (at_ == target_start || peek() != ' ') return HeadStatus::malformed;
        const std::string_view target = buffer_.substr(target_start, at_ - target_start);
        // Byte classes alone allow any high byte; this rejects targets that are not UTF-8.
        if (!is_valid_utf8(target)) return HeadStatus::malformed;
        ++at_;

        // Version.
        constexpr std::string_view VERSION_PREFIX = "HTTP/1.";
        // Iterating the string_view covers exactly its seven characters, without a terminator.
        for (char expected : VERSION_PREFIX) {
            if (at_end()) return HeadStatus::partial;
            if (peek() != static_cast<unsigned char>(expected)) return HeadStatus::malformed;
            ++at_;
        }
        if (at_end()) return HeadStatus::partial;
        if (peek() != '0' && peek() != '1') return HeadStatus::malformed;
        ++at_;
        if (Step step = line_end(); step != Step::ok) return status_of(step);
        // Set only after the request line's end is accepted, so a head cut inside that line has no
        // target.
        head_.target = target;

        // Header fields, up to the empty line.
        while (true) {
            if (at_end()) return HeadStatus::partial;
            if (peek() == '\r' || peek() == '\n') {
                Step step = line_end();
                return step == Step::ok ? HeadStatus::complete : status_of(step);
            }
            const std::size_t name_start = at_;
            while (!at_end() && is_token(peek())) ++at_;
            if (at_end()) return HeadStatus::partial;
            // A space before the colon, as in "Host :", is malformed.
            if (at_ == name_start || peek() != ':') return HeadStatus::malformed;
            const std::string_view name = buffer_.substr(name_start, at_ - name_start);
            ++at_;
            while (!at_end() && (peek() == ' ' || peek() == '\t')) ++at_;
            const std::size_t value_start = at_;
            while (!at_end() && is_value_byte(peek())) ++at_;
            std::size_t value_end = at_;
            // The value must stop at a line end; any other byte stopping it makes the head
            // malformed.
            if (Step step = line_end(); step != Step::ok) return status_of(step);
            // Trailing spaces and tabs are trimmed only after the whole line is known to be there.
            while (value_end > value_start &&
                   (buffer_[value_end - 1] == ' ' || buffer_[value_end - 1] == '\t'))
                --value_end;
            // Checked only after the 33rd line is complete, so a cut 33rd line still reads as
            // partial.
            if (head_.field_count == LOOPBACK_MAX_HEADERS) return HeadStatus::malformed;
            head_.field_storage[head_.field_count++] =
                HeaderField{name, buffer_.substr(value_start, value_end - value_start)};
        }
    }

    std::string_view buffer_;
    // Only ever moves forward, one pass over the buffer.
    std::size_t at_ = 0;
    RequestHead head_;
};

}  // namespace

RequestHead parse_request_head(std::string_view buffer) { return HeadParser(buffer).parse(); }

}  // namespace pelmar::security
