// The loopback receiver's request-head grammar and the classification built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/http_request_head.hpp"
#include "security/loopback_receiver.hpp"

namespace pelmar::security {
namespace {

// The bytes of one read padded with zero bytes to the full buffer, as the receiver parses them.
std::string read_buffer(const std::string& received) {
    // The buffer is always LOOPBACK_READ_LIMIT bytes long, with zero bytes after the data
    // received, so the parser has to decide at the end of the head, or at the first zero byte,
    // without being told how much was read.
    std::string buffer(LOOPBACK_READ_LIMIT, '\0');
    buffer.replace(0, received.size(), received);
    return buffer;
}

// `fields(n)` yields n lines of the form "X-Field-i: v\r\n", for example fields(2) gives
// "X-Field-0: v\r\nX-Field-1: v\r\n".
std::string fields(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-Field-" + std::to_string(i) + ": v\r\n";
    return text;
}

struct HeadCase {
    const char* name;
    std::string received;
    HeadStatus status;
    std::optional<std::string> target;
    std::size_t field_count;
};

class RequestHeadTable : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadTable, ParsesTheZeroPaddedBuffer) {
    const HeadCase& c = GetParam();
    const std::string buffer = read_buffer(c.received);
    const RequestHead head = parse_request_head(buffer);
    EXPECT_EQ(head.status, c.status);
    if (c.target)
        EXPECT_EQ(head.target, std::string_view(*c.target));
    else
        EXPECT_FALSE(head.target.has_value());
    EXPECT_EQ(head.field_count, c.field_count);
}

// The cases fix these rules: bare LF is accepted as a line end, and leading empty lines are
// skipped but a lone CR is not; exactly one space separates the parts; the version is HTTP/1.0 or
// HTTP/1.1, case-sensitive; the target must be valid UTF-8 with no DEL; values may hold obs-text
// bytes and tabs but no controls; 32 fields are accepted and a 33rd makes the head malformed; a
// head cut short by the zero padding is malformed, not partial.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RequestHeadTable,
    ::testing::Values(
        HeadCase{"crlf", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::complete, "/a", 1},
        HeadCase{"bare_lf", "GET /a HTTP/1.0\nHost: x\n\n", HeadStatus::complete, "/a", 1},
        HeadCase{"empty_lines_first", "\r\n\nGET / HTTP/1.1\r\n\r\n", HeadStatus::complete, "/", 0},
        HeadCase{"cr_without_lf_first", "\rGET / HTTP/1.1\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"any_token_method", "M-SEARCH! * HTTP/1.1\r\n\r\n", HeadStatus::complete, "*", 0},
        HeadCase{"two_spaces", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::malformed, std::nullopt, 0},
        HeadCase{"tab_separator", "GET\t/ HTTP/1.1\r\n\r\n", HeadStatus::malformed, std::nullopt,
                 0},
        HeadCase{"http_2", "GET / HTTP/2.0\r\n\r\n", HeadStatus::malformed, std::nullopt, 0},
        HeadCase{"http_1_2", "GET / HTTP/1.2\r\n\r\n", HeadStatus::malformed, std::nullopt, 0},
        HeadCase{"lower_case_version", "GET / http/1.1\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"utf8_target", "GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n", HeadStatus::complete,
                 "/caf\xC3\xA9", 0},
        HeadCase{"invalid_utf8_target", "GET /caf\xC3 HTTP/1.1\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"del_in_target", "GET /a\x7F HTTP/1.1\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"obs_text_value", "GET / HTTP/1.1\r\nX: \xFF\t a\r\n\r\n", HeadStatus::complete,
                 "/", 1},
        HeadCase{"control_in_value", "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"space_before_colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"folded_line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"cr_inside_value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"no_empty_line", "GET / HTTP/1.1\r\nHost: x\r\n", HeadStatus::malformed,
                 std::nullopt, 0},
        HeadCase{"request_line_cut", "GET /a HTT", HeadStatus::malformed, std::nullopt, 0},
        HeadCase{"empty", "", HeadStatus::malformed, std::nullopt, 0},
        HeadCase{"thirty_two_fields", "GET / HTTP/1.1\r\n" + fields(32) + "\r\n",
                 HeadStatus::complete, "/", 32},
        HeadCase{"thirty_three_fields", "GET / HTTP/1.1\r\n" + fields(33) + "\r\n",
                 HeadStatus::malformed, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Spaces and tabs are dropped from both ends of a value but kept inside it; names keep their case,
// repeated names are both kept in order, and an empty value is allowed.
TEST(RequestHead, DropsSpacesAroundValuesAndKeepsFieldOrder) {
    const std::string buffer = read_buffer("GET / HTTP/1.1\r\nHost:   a b \t\r\nhost:\r\n\r\n");
    const RequestHead head = parse_request_head(buffer);
    ASSERT_EQ(head.status, HeadStatus::complete);
    ASSERT_EQ(head.field_count, 2u);
    EXPECT_EQ(head.fields()[0].name, "Host");
    EXPECT_EQ(head.fields()[0].value, "a b");
    EXPECT_EQ(head.fields()[1].name, "host");
    EXPECT_EQ(head.fields()[1].value, "");
}

// A read that filled the whole buffer and ended inside the head: what was complete is kept.
TEST(RequestHead, AFullBufferEndingInsideTheHeadKeepsTheCompleteParts) {
    const std::string line = "GET /long HTTP/1.1\r\n";
    const std::string first = "Host: localhost\r\n";
    std::string buffer = line + first + "X-Padding: ";
    // The padding makes the buffer exactly full, with the cut inside the X-Padding value, so only
    // the Host field is complete.
    buffer.append(LOOPBACK_READ_LIMIT - buffer.size(), 'p');
    ASSERT_EQ(buffer.size(), LOOPBACK_READ_LIMIT);
    RequestHead head = parse_request_head(buffer);
    EXPECT_EQ(head.status, HeadStatus::partial);
    EXPECT_EQ(head.target, "/long");
    ASSERT_EQ(head.field_count, 1u);
    EXPECT_EQ(head.fields()[0].value, "localhost");

    // Cut between CR and LF: the field's line end is not complete, so it does not count.
    buffer = line + first + "X-Last: v\r";
    // The padding is put in front as LF bytes, since empty lines before the request line are
    // skipped; this leaves the buffer ending on the field's CR.
    buffer.insert(0, std::string(LOOPBACK_READ_LIMIT - buffer.size(), '\n'));
    head = parse_request_head(buffer);
    EXPECT_EQ(head.status, HeadStatus::partial);
    EXPECT_EQ(head.field_count, 1u);

    // Cut inside the request target: no target at all.
    buffer = "GET /" + std::string(LOOPBACK_READ_LIMIT - 5, 'a');
    head = parse_request_head(buffer);
    EXPECT_EQ(head.status, HeadStatus::partial);
    EXPECT_FALSE(head.target.has_value());

    // An invalid byte before the cut still makes it malformed.
    buffer = line + "X: \x01" + std::string(LOOPBACK_READ_LIMIT - line.size() - 4, 'v');
    EXPECT_EQ(parse_request_head(buffer).status, HeadStatus::malformed);
}

// With 32 complete fields and the cut inside the 33rd, the head is partial with a count of 32;
// only a 33rd field that ends makes the head malformed.
TEST(RequestHead, ThirtyTwoFieldsThenACutThirtyThirdIsPartial) {
    std::string buffer = "GET / HTTP/1.1\r\n" + fields(32) + "X-More: ";
    buffer.append(LOOPBACK_READ_LIMIT - buffer.size(), 'm');
    const RequestHead head = parse_request_head(buffer);
    EXPECT_EQ(head.status, HeadStatus::partial);
    EXPECT_EQ(head.field_count, 32u);
}

struct ClassifyCase {
    const char* name;
    std::string received;
    LoopbackRequest::Kind kind;
    std::string detail;  // host word for relay, address for redirect
};

class ClassifyTable : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTable, DecidesWhatTheConnectionGets) {
    const ClassifyCase& c = GetParam();
    // Classification runs on the same zero-padded buffer that the receiver reads.
    const LoopbackRequest request = classify_loopback_request(read_buffer(c.received));
    EXPECT_EQ(request.kind, c.kind);
    if (c.kind == LoopbackRequest::Kind::relay) {
        EXPECT_EQ(request.host_word, c.detail);
    }
    if (c.kind == LoopbackRequest::Kind::redirect) {
        EXPECT_EQ(request.address, c.detail);
    }
}

using Kind = LoopbackRequest::Kind;
INSTANTIATE_TEST_SUITE_P(
    Requests, ClassifyTable,
    ::testing::Values(
        ClassifyCase{"stop_bytes", std::string("\x01\x03\x03\x07GET / HTTP/1.1\r\n\r\n"),
                     Kind::stop, ""},
        ClassifyCase{"stop_bytes_then_garbage", std::string("\x01\x03\x03\x07\x00\xFF", 6),
                     Kind::stop, ""},
        ClassifyCase{"three_stop_bytes", std::string("\x01\x03\x03"), Kind::ignore, ""},
        ClassifyCase{"exit", "GET /exit HTTP/1.1\r\n\r\n", Kind::stop, ""},
        ClassifyCase{"exit_with_query", "GET /exit?x HTTP/1.1\r\n\r\n", Kind::relay, "127.0.0.1"},
        ClassifyCase{"exit_with_slash", "GET /exit/ HTTP/1.1\r\n\r\n", Kind::relay, "127.0.0.1"},
        ClassifyCase{"exit_wins_over_full_url",
                     "GET /exit HTTP/1.1\r\nFull-Url: http://127.0.0.1:1/?code=a\r\n\r\n",
                     Kind::stop, ""},
        ClassifyCase{"no_host", "GET / HTTP/1.1\r\n\r\n", Kind::relay, "127.0.0.1"},
        ClassifyCase{"localhost", "GET / HTTP/1.1\r\nHost: localhost:54321\r\n\r\n", Kind::relay,
                     "localhost"},
        ClassifyCase{"localhost_prefix_only", "GET / HTTP/1.1\r\nHost: localhostess\r\n\r\n",
                     Kind::relay, "localhost"},
        ClassifyCase{"loopback_address", "GET / HTTP/1.1\r\nHost: 127.0.0.1:54321\r\n\r\n",
                     Kind::relay, "127.0.0.1"},
        ClassifyCase{"lower_case_host_name", "GET / HTTP/1.1\r\nhost: localhost\r\n\r\n",
                     Kind::relay, "127.0.0.1"},
        ClassifyCase{"upper_case_host_value", "GET / HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n",
                     Kind::relay, "127.0.0.1"},
        ClassifyCase{"post_with_body_after_empty_lines",
                     "\r\n\r\nPOST /cb HTTP/1.0\r\nHost: localhost\r\n\r\nbody", Kind::relay,
                     "localhost"},
        ClassifyCase{"later_host_replaces",
                     "GET / HTTP/1.1\r\nHost: localhost\r\nHost: 127.0.0.1\r\n\r\n", Kind::relay,
                     "127.0.0.1"},
        ClassifyCase{"full_url",
                     "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1:1/?code=a&state=s\r\n\r\n",
                     Kind::redirect, "http://127.0.0.1:1/?code=a&state=s"},
        ClassifyCase{"empty_full_url", "GET /cb HTTP/1.1\r\nFull-Url:\r\n\r\n", Kind::redirect, ""},
        ClassifyCase{"full_url_invalid_utf8", "GET /cb HTTP/1.1\r\nFull-Url: a\xC3z\r\n\r\n",
                     Kind::redirect, "a\xEF\xBF\xBDz"},
        ClassifyCase{"lower_case_full_url",
                     "GET /cb HTTP/1.1\r\nfull-url: http://127.0.0.1:1/?code=a\r\n\r\n",
                     Kind::relay, "127.0.0.1"},
        ClassifyCase{"thirty_three_fields", "GET / HTTP/1.1\r\n" + fields(33) + "\r\n",
                     Kind::ignore, ""},
        ClassifyCase{"head_cut_by_zero_bytes", "GET / HTTP/1.1\r\nHost: loc", Kind::ignore, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayAnswer, IsTheExactPageWithItsLength) {
    const std::string body =
        "<html><head><script>fetch(\"http://127.0.0.1:54321/cb\",{headers:{\"Full-Url\":"
        "window.location.href}})</script></head><body>Please return to the app.</body></html>";
    ASSERT_EQ(body.size(), 159u);
    EXPECT_EQ(loopback_relay_answer("127.0.0.1", 54321),
              "HTTP/1.1 200 OK\r\nContent-Length: 159\r\n\r\n" + body);
    const std::string short_port = loopback_relay_answer("localhost", 80);
    EXPECT_TRUE(short_port.starts_with("HTTP/1.1 200 OK\r\nContent-Length: 156\r\n\r\n"));
    EXPECT_NE(short_port.find("fetch(\"http://localhost:80/cb\""), std::string::npos);
}

}  // namespace
}  // namespace pelmar::security
