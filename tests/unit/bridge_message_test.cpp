// The host side of the command bridge: key and origin checks, callback ids, the arguments handed
// to the dispatcher, the answer script and the host page script's two parts.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/bridge.hpp"
#include "main/host_page_script.hpp"

namespace {

using nlohmann::json;

// The same form generate_bridge_key gives: 32 lowercase hex characters.
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
// The only page origin accepted as a sender.
constexpr const char* ORIGIN = "pelmar://localhost";

// A page that records each evaluated script instead of running it. The mutex is there because a
// responder may answer from another thread.
class RecordingPage : public pelmar::platform::Page {
  public:
    void evaluate_in_main_world(std::string script) override {
        std::lock_guard lock(mutex);
        scripts.push_back(std::move(script));
    }
    void print() override { ++prints; }
    std::mutex mutex;
    std::vector<std::string> scripts;
    int prints = 0;
};

// Builds the message as the platform delivers it: the envelope serialized to text, the sending
// page's address, and the page that answers go to. A fresh page is made when the test does not
// need to read its scripts.
pelmar::platform::ScriptMessage message_for(
    const json& envelope, const std::string& uri = "pelmar://localhost/index.html",
    std::shared_ptr<RecordingPage> page = nullptr) {
    return {envelope.dump(), uri, page ? page : std::make_shared<RecordingPage>()};
}

// The command travels as a JSON string inside the envelope's "message" field, not as a nested
// object; a nested object is dropped.
json command_envelope(const json& command, const std::string& key = KEY) {
    return {{"key", key}, {"kind", "command"}, {"message", command.dump()}};
}

// callback and error are the ids of the page functions called on success and on failure.
const json GOOD_COMMAND = {{"cmd", "print_thermal_text"},
                           {"callback", 1},
                           {"error", 2},
                           {"receiptText", "hola"},
                           {"printerName", "Caja"}};

// The reserved keys cmd, callback and error are removed from the arguments. Every other key,
// "extra" included, goes to the dispatcher unchanged.
TEST(BridgeMessageTest, CommandCarriesNameArgumentsWithoutReservedKeysAndAResponder) {
    auto page = std::make_shared<RecordingPage>();
    json command = GOOD_COMMAND;
    command["extra"] = json::array({1, nullptr});
    auto action = pelmar::read_bridge_message(
        message_for(command_envelope(command), "pelmar://localhost/index.html", page), KEY, ORIGIN);
    auto* call = std::get_if<pelmar::CommandCall>(&action);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, "print_thermal_text");
    EXPECT_EQ(call->arguments, (json{{"receiptText", "hola"},
                                     {"printerName", "Caja"},
                                     {"extra", json::array({1, nullptr})}}));
    // The first answer wins: the later reject adds no script, so exactly one script reaches the
    // page, and it calls id 1.
    call->responder.resolve("impreso");
    call->responder.reject({"too late"});
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_EQ(page->scripts[0], pelmar::answer_script(1, "impreso"));
}

TEST(BridgeMessageTest, RejectionGoesToTheErrorCallbackFromAnyThread) {
    auto page = std::make_shared<RecordingPage>();
    auto action = pelmar::read_bridge_message(
        message_for(command_envelope(GOOD_COMMAND), "pelmar://localhost/", page), KEY, ORIGIN);
    auto* call = std::get_if<pelmar::CommandCall>(&action);
    ASSERT_NE(call, nullptr);
    // The responder is copied into the thread. The copy still writes to the same page, and its
    // rejection goes to error id 2.
    std::thread worker([responder = call->responder] { responder.reject({"sin papel"}); });
    worker.join();
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_EQ(page->scripts[0], pelmar::answer_script(2, "sin papel"));
}

TEST(BridgeMessageTest, NameIsPassedOnExactly) {
    // Names are not checked or normalized. An empty name, a different case, a trailing space and
    // non-ASCII bytes all pass through as given.
    for (const char* name : {"", "Print_thermal_text", "get_system_printers ", "x\xc3\xb1"}) {
        json command = {{"cmd", name}, {"callback", 1}, {"error", 2}};
        auto action =
            pelmar::read_bridge_message(message_for(command_envelope(command)), KEY, ORIGIN);
        auto* call = std::get_if<pelmar::CommandCall>(&action);
        ASSERT_NE(call, nullptr) << name;
        EXPECT_EQ(call->name, name);
        // Only reserved keys were sent, so the arguments are an empty object.
        EXPECT_EQ(call->arguments, json::object());
    }
}

TEST(BridgeMessageTest, KeyAndOriginAreRequired) {
    struct Case {
        const char* name;
        json envelope;
        std::string uri;
    };
    json no_key = command_envelope(GOOD_COMMAND);
    no_key.erase("key");
    json numeric_key = command_envelope(GOOD_COMMAND);
    numeric_key["key"] = 12345;
    // The key must match exactly as a string: missing, numeric, one character off, a prefix,
    // uppercase and empty all fail. The address must be on the exact origin: other or longer
    // hosts, a port, user info, other schemes, about:blank and an empty address all fail.
    const std::vector<Case> cases = {
        {"no key", no_key, "pelmar://localhost/index.html"},
        {"numeric key", numeric_key, "pelmar://localhost/index.html"},
        {"wrong key", command_envelope(GOOD_COMMAND, "0123456789abcdef0123456789abcdee"),
         "pelmar://localhost/index.html"},
        {"key prefix", command_envelope(GOOD_COMMAND, "0123456789abcdef"), "pelmar://localhost/"},
        {"key upper case", command_envelope(GOOD_COMMAND, "0123456789ABCDEF0123456789ABCDEF"),
         "pelmar://localhost/"},
        {"empty key", command_envelope(GOOD_COMMAND, ""), "pelmar://localhost/"},
        {"other host", command_envelope(GOOD_COMMAND), "pelmar://elsewhere/index.html"},
        {"longer host", command_envelope(GOOD_COMMAND), "pelmar://localhost.example/index.html"},
        {"port", command_envelope(GOOD_COMMAND), "pelmar://localhost:80/index.html"},
        {"user info", command_envelope(GOOD_COMMAND), "pelmar://localhost@evil/index.html"},
        {"https", command_envelope(GOOD_COMMAND), "https://localhost/index.html"},
        {"file", command_envelope(GOOD_COMMAND), "file:///index.html"},
        {"blank page", command_envelope(GOOD_COMMAND), "about:blank"},
        {"no address", command_envelope(GOOD_COMMAND), ""},
    };
    for (const auto& c : cases) {
        auto page = std::make_shared<RecordingPage>();
        auto action =
            pelmar::read_bridge_message(message_for(c.envelope, c.uri, page), KEY, ORIGIN);
        // A dropped message writes no script to the page, not even an error answer.
        EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(action)) << c.name;
        EXPECT_TRUE(page->scripts.empty()) << c.name;
    }
    // The origin may be followed by nothing, "/", "?", "#" or a longer path.
    for (const char* uri : {"pelmar://localhost", "pelmar://localhost/", "pelmar://localhost?x",
                            "pelmar://localhost#top", "pelmar://localhost/a/b.html"}) {
        auto action = pelmar::read_bridge_message(message_for(command_envelope(GOOD_COMMAND), uri),
                                                  KEY, ORIGIN);
        EXPECT_TRUE(std::holds_alternative<pelmar::CommandCall>(action)) << uri;
    }
}

TEST(BridgeMessageTest, CallbackIdsMustBeUnsigned32BitIntegers) {
    struct Case {
        json callback;
        json error;
        bool accepted;
    };
    // 0 and 4294967295 are accepted, while 4294967296 and -1 are out of range. 1.0 is refused like
    // 1.5, because a floating-point number is refused whatever its value. Strings, null, arrays
    // and booleans are refused too.
    const std::vector<Case> cases = {
        {0, 0, true},           {4294967295u, 1, true},
        {1, 4294967295u, true}, {4294967296u, 1, false},
        {1, -1, false},         {1.5, 2, false},
        {1.0, 2, false},        {"1", 2, false},
        {nullptr, 2, false},    {json::array({1}), 2, false},
        {true, 2, false},
    };
    for (const auto& c : cases) {
        json command = {{"cmd", "x"}, {"callback", c.callback}, {"error", c.error}};
        auto action =
            pelmar::read_bridge_message(message_for(command_envelope(command)), KEY, ORIGIN);
        EXPECT_EQ(std::holds_alternative<pelmar::CommandCall>(action), c.accepted)
            << command.dump();
    }
    // Each of cmd, callback and error is required on its own.
    for (const char* missing : {"callback", "error", "cmd"}) {
        json command = GOOD_COMMAND;
        command.erase(missing);
        auto action =
            pelmar::read_bridge_message(message_for(command_envelope(command)), KEY, ORIGIN);
        EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(action)) << missing;
    }
    json numeric_name = GOOD_COMMAND;
    // cmd must be a string; a number is dropped, not converted.
    numeric_name["cmd"] = 5;
    EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(
        pelmar::read_bridge_message(message_for(command_envelope(numeric_name)), KEY, ORIGIN)));
}

// JSON.stringify writes a lone UTF-16 surrogate of a page string as a \u escape; the call is
// read (the lone surrogate as U+FFFD) and answered like any other.
TEST(BridgeMessageTest, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const struct {
        const char* name;
        std::string message;
        std::string receipt;
    } cases[] = {
        {"lone high at a cut",
         R"({"cmd":"print_thermal_text","callback":1,"error":2,"receiptText":"Caf\u00e9 \ud83d","printerName":"Caja"})",
         "Caf\u00e9 \uFFFD"},
        {"lone low",
         R"({"cmd":"print_thermal_text","callback":1,"error":2,"receiptText":"\ude00x","printerName":"Caja"})",
         "\uFFFDx"},
        {"pair",
         R"({"cmd":"print_thermal_text","callback":1,"error":2,"receiptText":"\ud83d\ude00","printerName":"Caja"})",
         "\U0001F600"},
    };
    for (const auto& c : cases) {
        auto page = std::make_shared<RecordingPage>();
        const json envelope = {{"key", KEY}, {"kind", "command"}, {"message", c.message}};
        auto action = pelmar::read_bridge_message(
            message_for(envelope, "pelmar://localhost/index.html", page), KEY, ORIGIN);
        auto* call = std::get_if<pelmar::CommandCall>(&action);
        ASSERT_NE(call, nullptr) << c.name;
        // A lone surrogate becomes U+FFFD, while a valid pair becomes the single character it
        // encodes.
        EXPECT_EQ(call->arguments.at("receiptText"), c.receipt) << c.name;
        // Rejecting checks that such a call is answered like any other, through error id 2.
        call->responder.reject({"x"});
        ASSERT_EQ(page->scripts.size(), 1u) << c.name;
        EXPECT_EQ(page->scripts[0], pelmar::answer_script(2, "x")) << c.name;
    }
}

TEST(BridgeMessageTest, MalformedMessagesAreDropped) {
    // These are all dropped: empty text, non-JSON, JSON that is not an object, and an envelope
    // without kind. So are a message that is not valid JSON or not an object, a message given as
    // an object, an unknown kind, and open_external_link without a url.
    for (const std::string body :
         {"", "not json", "[]", "\"text\"", "{\"key\":\"0123456789abcdef0123456789abcdef\"}",
          R"({"key":"0123456789abcdef0123456789abcdef","kind":"command","message":"{"})",
          R"({"key":"0123456789abcdef0123456789abcdef","kind":"command","message":"[1]"})",
          R"({"key":"0123456789abcdef0123456789abcdef","kind":"command","message":{"cmd":"x"}})",
          R"({"key":"0123456789abcdef0123456789abcdef","kind":"eval"})",
          R"({"key":"0123456789abcdef0123456789abcdef","kind":"open_external_link"})"}) {
        pelmar::platform::ScriptMessage message{body, "pelmar://localhost/",
                                                std::make_shared<RecordingPage>()};
        EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(
            pelmar::read_bridge_message(message, KEY, ORIGIN)))
            << body;
    }
}

TEST(BridgeMessageTest, PageFunctionsTravelWithTheKeyToo) {
    // Page functions need the same key and origin as commands. open_external_link passes its url
    // through unchanged.
    auto link = pelmar::read_bridge_message(
        message_for({{"key", KEY}, {"kind", "open_external_link"}, {"url", "https://wa.me/56"}}),
        KEY, ORIGIN);
    ASSERT_TRUE(std::holds_alternative<pelmar::OpenExternalLink>(link));
    EXPECT_EQ(std::get<pelmar::OpenExternalLink>(link).url, "https://wa.me/56");
    EXPECT_TRUE(std::holds_alternative<pelmar::PrintWindow>(pelmar::read_bridge_message(
        message_for({{"key", KEY}, {"kind", "print_window"}}), KEY, ORIGIN)));
    // Without a key, print_window is dropped.
    EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(
        pelmar::read_bridge_message(message_for({{"kind", "print_window"}}), KEY, ORIGIN)));
    // From another host, print_window is dropped as well.
    EXPECT_TRUE(std::holds_alternative<pelmar::DroppedMessage>(pelmar::read_bridge_message(
        message_for({{"key", KEY}, {"kind", "print_window"}}, "pelmar://other/"), KEY, ORIGIN)));
}

TEST(BridgeMessageTest, ExternalLinkPrefixes) {
    struct Case {
        const char* url;
        bool external;
    };
    const Case cases[] = {
        {"http://example.com", true},
        {"https://wa.me/56912345678?text=hola", true},
        {"mailto:caja@example.com", true},
        {"tel:+56912345678", true},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"pelmar://localhost/x", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"", false},
        {"https:", false},
        {"tel", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pelmar::is_external_link(c.url), c.external) << c.url;
}

TEST(BridgeMessageTest, AnswerScriptCallsTheCallbackOrWarns) {
    // Uses the largest id and a value holding a quote, "</script>" and U+2028.
    const std::string script = pelmar::answer_script(4294967295u, json("a\"b</script>\u2028"));
    // The callback is looked up on window under "_" followed by the decimal id.
    EXPECT_NE(script.find("window[\"_4294967295\"]"), std::string::npos) << script;
    // It is called only when it is a function; otherwise the script warns on the console.
    EXPECT_NE(script.find("typeof f===\"function\""), std::string::npos);
    EXPECT_NE(script.find("console.warn("), std::string::npos);
    // The value is written as ASCII-only JSON.
    EXPECT_NE(script.find(R"(f("a\"b</script>\u2028");)"), std::string::npos) << script;
    // An array value is written compactly, with no spaces between its elements.
    EXPECT_NE(
        pelmar::answer_script(0, json::array({"sig", 1700000000})).find("f([\"sig\",1700000000]);"),
        std::string::npos);
    // Invalid UTF-8 from a command's text cannot break the script.
    EXPECT_NO_FATAL_FAILURE(pelmar::answer_script(1, json(std::string("\xff\xfe"))));
}

// Generates 32 keys of 32 lowercase hex characters each; the set keeping all 32 shows that none
// repeated.
TEST(BridgeMessageTest, BridgeKeysAreFreshAndLongEnough) {
    std::set<std::string> keys;
    for (int i = 0; i < 32; ++i) {
        auto key = pelmar::generate_bridge_key();
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key.value().size(), 32u);
        EXPECT_EQ(key.value().find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(key.value());
    }
    EXPECT_EQ(keys.size(), 32u);
}

TEST(BridgeMessageTest, HostPageScriptSplitsIntoItsWorlds) {
    // Fills the key into the template and splits it into one script for the page's world and one
    // for the isolated world.
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, KEY);
    ASSERT_TRUE(scripts.ok()) << scripts.error();
    const auto& s = scripts.value();
    // The page's world gets the bridge entry and the print routing, never the key or the handler.
    EXPECT_NE(s.main_world.find("pelmarBridgeSend"), std::string::npos);
    EXPECT_NE(s.main_world.find("window.print"), std::string::npos);
    EXPECT_EQ(s.main_world.find(KEY), std::string::npos);
    EXPECT_EQ(s.main_world.find("messageHandlers"), std::string::npos);
    // The isolated world gets both, filled in.
    EXPECT_NE(s.isolated_world.find(KEY), std::string::npos);
    EXPECT_NE(s.isolated_world.find("messageHandlers['pelmarHost']"), std::string::npos);
    // The placeholders must all be replaced in the isolated world's script.
    EXPECT_EQ(s.isolated_world.find("__PELMAR_BRIDGE_KEY__"), std::string::npos);
    EXPECT_EQ(s.isolated_world.find("__PELMAR_HANDLER__"), std::string::npos);
    // The isolated world intercepts links by the host's own prefix list.
    EXPECT_NE(s.isolated_world.find(
                  R"(EXTERNAL_LINK_PREFIXES = ["http://","https://","mailto:","tel:"];)"),
              std::string::npos);
    EXPECT_EQ(s.isolated_world.find("__PELMAR_LINK_PREFIXES__"), std::string::npos);
    // A template without its markers cannot be split, so the call fails.
    EXPECT_FALSE(pelmar::make_host_page_scripts("no markers", KEY).ok());
}

}  // namespace
