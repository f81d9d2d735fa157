// Which origin may use the command bridge: the app scheme's page origin in a release build, the
// development server in a development build, and never both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "main/bridge.hpp"

namespace {

// The same key goes into the envelope and into read_bridge_message, so in these tests only the
// sender URI and the expected origin decide whether a message is accepted.
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

// A page whose callbacks do nothing; the message has to carry some page, and nothing in these
// tests looks at it.
class SilentPage : public pelmar::platform::Page {
  public:
    void evaluate_in_main_world(std::string) override {}
    void print() override {}
};

// True only when read_bridge_message turns a well-keyed print_window envelope sent from sender_uri
// into a PrintWindow; any other alternative it returns counts as refused.
bool accepted(const std::string& sender_uri, std::string_view origin) {
    const nlohmann::json envelope = {{"key", KEY}, {"kind", "print_window"}};
    const pelmar::platform::ScriptMessage message{envelope.dump(), sender_uri,
                                                  std::make_shared<SilentPage>()};
    return std::holds_alternative<pelmar::PrintWindow>(
        pelmar::read_bridge_message(message, KEY, origin));
}

struct Case {
    const char* sender;
    bool release_accepts;
    bool development_accepts;
};

TEST(BridgeOriginTest, EachBuildAcceptsItsOwnPageOriginOnly) {
    // Each refused row changes one part of an accepted origin: host name, port 14200 or 1421,
    // https scheme, missing port, a longer host, or the empty URI. A path or trailing slash after
    // an accepted origin does not change the result.
    const Case cases[] = {
        {"pelmar://localhost/index.html", true, false},
        {"pelmar://localhost", true, false},
        {"http://127.0.0.1:1420/index.html", false, true},
        {"http://127.0.0.1:1420/", false, true},
        {"http://127.0.0.1:1420", false, true},
        {"http://localhost:1420/index.html", false, false},
        {"http://127.0.0.1:14200/index.html", false, false},
        {"http://127.0.0.1:1421/index.html", false, false},
        {"https://127.0.0.1:1420/index.html", false, false},
        {"http://127.0.0.1/index.html", false, false},
        {"pelmar://localhost.example/index.html", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // Every row is checked against both build kinds, so no sender may be accepted by both
        // origins.
        EXPECT_EQ(accepted(c.sender, pelmar::bridge_origin(false)), c.release_accepts) << c.sender;
        EXPECT_EQ(accepted(c.sender, pelmar::bridge_origin(true)), c.development_accepts)
            << c.sender;
    }
}

TEST(BridgeOriginTest, ThisBuildUsesTheOriginOfItsKind) {
    // Only the branch for this build's kind is compiled. It pins the build's origin constant and
    // checks that the other kind's page is refused.
    if constexpr (pelmar::PAGE_FROM_DEVELOPMENT_SERVER) {
        EXPECT_EQ(pelmar::BRIDGE_ORIGIN, "http://127.0.0.1:1420");
        EXPECT_FALSE(accepted("pelmar://localhost/index.html", pelmar::BRIDGE_ORIGIN));
    } else {
        EXPECT_EQ(pelmar::BRIDGE_ORIGIN, "pelmar://localhost");
        EXPECT_FALSE(accepted("http://127.0.0.1:1420/index.html", pelmar::BRIDGE_ORIGIN));
    }
}

}  // namespace
