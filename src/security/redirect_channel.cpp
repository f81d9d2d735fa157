#include "security/redirect_channel.hpp"

#include <boost/asio/error.hpp>
#include <exception>

#include "security/redirect_value.hpp"

namespace pelmar::security {

boost::system::error_code receiver_ended_error() {
    return boost::asio::error::make_error_code(boost::asio::error::eof);
}

RedirectSender::~RedirectSender() {
    if (spent_) return;
    try {
        put(receiver_ended_error(), std::string());
    } catch (const std::exception&) {
        // Nothing to tell if even the empty message cannot be made.
    }
}

void RedirectSender::send(std::string value) {
    if (spent_) return;
    put({}, std::move(value));
}

void RedirectSender::put(boost::system::error_code error, std::string value) {
    // Only a message that entered the channel counts: if a value was refused, the end is still
    // told when the sender is released.
    if (std::shared_ptr<RedirectChannel> channel = channel_.lock())
        spent_ = channel->try_send(error, std::move(value));
}

void oauth_redirect_callback(std::string_view address, RedirectSender& sender) {
    if (std::optional<std::string> value = extract_redirect_value(address)) sender.send(*value);
}

}  // namespace pelmar::security
