// The sending end of the redirect channel: one message per receiver, whatever the channel's state.
#include "security/redirect_channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmar::security {
namespace {

using Message = std::pair<boost::system::error_code, std::string>;

class RedirectSenderTest : public ::testing::Test {
  protected:
    boost::asio::io_context context;
    std::shared_ptr<RedirectChannel> channel = std::make_shared<RedirectChannel>(context, 1);
    std::vector<Message> received;

    void receive() {
        channel->async_receive([this](boost::system::error_code error, std::string value) {
            received.emplace_back(error, std::move(value));
        });
    }
    // Runs whatever completed; a receive still pending stays pending.
    void run() {
        context.restart();
        context.poll();
    }
};

TEST_F(RedirectSenderTest, SendsOneValueAndNothingWhenReleased) {
    {
        RedirectSender sender(channel);
        sender.send("first");
        sender.send("second");
    }
    receive();
    receive();
    run();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Message({}, "first"));
}

TEST_F(RedirectSenderTest, TellsTheEndWhenReleasedWithoutAValue) {
    { RedirectSender sender(channel); }
    receive();
    run();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Message(receiver_ended_error(), ""));
}

TEST_F(RedirectSenderTest, SendsTheValueFoundInTheRelayedAddress) {
    {
        RedirectSender sender(channel);
        oauth_redirect_callback("http://127.0.0.1:1/?state=s", sender);
        oauth_redirect_callback("http://127.0.0.1:1/?code=c2", sender);
    }
    receive();
    run();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Message({}, "c2"));
}

// After a receive was cancelled (the wait's timer won the race), a message sent before the next
// receive starts may be refused. The waiter then still gets one message once it receives again
// before the sender is released: the value, or at least the end.
TEST_F(RedirectSenderTest, AWaiterThatReceivesAgainAfterACancelledReceiveGetsAMessage) {
    boost::asio::cancellation_signal cancel;
    std::optional<boost::system::error_code> cancelled;
    channel->async_receive(boost::asio::bind_cancellation_slot(
        cancel.slot(), [&](boost::system::error_code error, std::string) { cancelled = error; }));
    cancel.emit(boost::asio::cancellation_type::all);
    run();
    ASSERT_EQ(cancelled, boost::asio::experimental::error::channel_cancelled);

    {
        RedirectSender sender(channel);
        sender.send("late");
        receive();
    }
    run();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0] == Message({}, "late") ||
                received[0] == Message(receiver_ended_error(), ""));
}

TEST_F(RedirectSenderTest, DropsEverythingOnceTheWaiterHasGone) {
    RedirectSender on_closed(channel);
    channel->close();
    on_closed.send("dropped");

    std::weak_ptr<RedirectChannel> gone;
    auto released = std::make_unique<RedirectSender>([&] {
        auto other = std::make_shared<RedirectChannel>(context, 1);
        gone = other;
        return other;
    }());
    EXPECT_TRUE(gone.expired());  // the sender does not keep the channel alive
    released->send("dropped");
    released.reset();
}

}  // namespace
}  // namespace pelmar::security
