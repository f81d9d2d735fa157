// The one-slot channel between a loopback receiver's thread and the command waiting for its value.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace pelmar::security {

// Carries at most one message: a redirect value (no error) or, when the receiver ended without
// one, `receiver_ended_error()` with an empty text. The waiting side closes it when it stops
// waiting.
using RedirectChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// What a receiver that ended without a value sends in its place. Closing the channel from the
// sending side would also wake the waiter, but it would discard a value still in the slot, so the
// end is told as a message of its own.
boost::system::error_code receiver_ended_error();

// The sending end of a RedirectChannel, owned by the receiver's callback and so by the receiver
// thread. It holds the channel weakly: once the waiting side is gone, sends find nothing and are
// dropped without a report, and the receiver thread keeps nothing of the waiter alive.
//
// The send is the blocking send of a plain thread: since a sender puts at most one message into a
// channel of capacity one, the slot is always free when it sends, and `try_send` never has to
// wait. It fails when the waiting side has closed the channel, and then the value is dropped. (With
// Boost 1.81 it also fails while no receive is pending after a cancelled one: the cancellation
// leaves the channel refusing sends until the next receive starts. The waiter therefore starts a
// receive before anything that makes the receiver send again; see the command.)
// The waiter is woken through its own executor, never on the receiver thread.
class RedirectSender {
  public:
    explicit RedirectSender(std::weak_ptr<RedirectChannel> channel)
        : channel_(std::move(channel)) {}
    RedirectSender(const RedirectSender&) = delete;
    RedirectSender& operator=(const RedirectSender&) = delete;
    // Tells the waiting side that no value will come, unless one was sent.
    ~RedirectSender();

    // Sends `value` once; later calls do nothing.
    void send(std::string value);

  private:
    void put(boost::system::error_code error, std::string value);

    std::weak_ptr<RedirectChannel> channel_;
    bool spent_ = false;
};

// Finds the redirect value in `address` and sends it if it is not empty.
void oauth_redirect_callback(std::string_view address, RedirectSender& sender);

}  // namespace pelmar::security
