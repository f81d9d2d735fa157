// A minimal HTTP receiver on 127.0.0.1 that takes one OAuth redirect from the user's browser.
//
// Every ordinary request is answered with a relay page whose script sends the page's full address
// (fragment included) back to "/cb" in the "Full-Url" header. The first request carrying that
// header ends the receiver and its value goes to the redirect callback. A connection whose first
// bytes are `LOOPBACK_STOP_BYTES`, or a request for "/exit", ends it without a value.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pelmar::security {

// Size of the one read buffer per connection, and the most that the single read takes.
inline constexpr std::size_t LOOPBACK_READ_LIMIT = 4048;
inline constexpr std::array<unsigned char, 4> LOOPBACK_STOP_BYTES = {0x01, 0x03, 0x03, 0x07};
inline constexpr std::string_view LOOPBACK_STOP_PATH = "/exit";
inline constexpr std::string_view LOOPBACK_RELAY_HEADER = "Full-Url";
inline constexpr std::string_view LOOPBACK_RELAY_PATH = "/cb";
inline constexpr int LOOPBACK_LISTEN_BACKLOG = 128;
// The receiver thread's name (at most 15 bytes), as listed in /proc/PID/task/TID/comm.
inline constexpr const char* LOOPBACK_THREAD_NAME = "pelmar-loopback";

// How long the single read of a connection waits for data. Connections are served one after
// another, so a peer that connects and stays silent (a browser's speculative pre-connection, a
// stray client) would otherwise hold up every later connection, the relayed redirect included.
// A browser sends its request head right after connecting; three seconds is ample on loopback.
inline constexpr std::chrono::milliseconds LOOPBACK_READ_TIMEOUT{3000};

// Receives the relayed redirect address (never empty) on the receiver's thread. Released, with
// whatever it owns, when the receiver ends.
using RedirectCallback = std::function<void(std::string address)>;

struct LoopbackOptions {
    std::chrono::milliseconds read_timeout = LOOPBACK_READ_TIMEOUT;
};

// The receiver's sockets and control line are owned descriptors.
using LoopbackSocket = Fd;

// The starter's side of a running receiver: its port and the control line to its thread. The
// receiver watches the line beside its listener and beside the connection it serves, so a stop
// reaches it at once, whatever the connections on its port do (silent peers, a full accept queue).
// Dropping the control stops the receiver as well.
class LoopbackControl {
  public:
    LoopbackControl(std::uint16_t port, LoopbackSocket line)
        : port_(port), line_(std::move(line)) {}

    std::uint16_t port() const { return port_; }

    // Asks the receiver to end: it closes the connection it is serving, if any, and its listener.
    void request_stop();

    // Waits up to `limit` until the receiver has closed its listener and released its callback,
    // whether it ended on a request or on `request_stop`. True once it has.
    bool wait_until_ended(std::chrono::milliseconds limit);

  private:
    std::uint16_t port_ = 0;
    LoopbackSocket line_;
};

// Listens on 127.0.0.1 at a port that the system picks and serves it on a detached thread of its
// own, named `LOOPBACK_THREAD_NAME`. Gives the port with the receiver's control, or the failed
// step's system error as "{} (os error {})"; on failure nothing stays open, no thread runs and the
// callback has been released.
Result<LoopbackControl> start_loopback_receiver(RedirectCallback callback,
                                                LoopbackOptions options = {});

// Everything the receiver thread owns.
struct LoopbackReceiver {
    LoopbackSocket listener;
    std::uint16_t port = 0;
    RedirectCallback callback;
    std::chrono::milliseconds read_timeout = LOOPBACK_READ_TIMEOUT;
    // The receiver's end of the control line: readable (a stop request, or the control dropped)
    // means stop. Closed last, after the callback, which tells the control that the receiver ended.
    LoopbackSocket stop_line;
};

// The receiver thread's body: serves connections one at a time until a stop request (on the wire
// or on the control line) or the first "Full-Url" request, then closes the listener, releases the
// callback and last closes its end of the control line.
void run_loopback_receiver(LoopbackReceiver receiver);

// What one connection's buffer asks for.
struct LoopbackRequest {
    enum class Kind {
        stop,      // stop bytes or "/exit": no answer, the receiver ends
        ignore,    // malformed head: no answer, the receiver goes on
        relay,     // answer with the relay page addressing `host_word`
        redirect,  // "Full-Url" request: no answer, `address` is handed on, the receiver ends
    };
    Kind kind = Kind::ignore;
    std::string host_word;  // "localhost" or "127.0.0.1" for `relay`
    std::string address;    // the "Full-Url" value as UTF-8 (possibly empty) for `redirect`
};

// Classifies the zero-padded buffer of one connection's single read.
LoopbackRequest classify_loopback_request(std::string_view buffer);

// The whole HTTP answer carrying the relay page for `host_word` and `port`.
std::string loopback_relay_answer(std::string_view host_word, std::uint16_t port);

}  // namespace pelmar::security
