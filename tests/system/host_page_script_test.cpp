// The host page script's link interception, run in node as the host fills it in: a click on a
// blank-target link is handed to the host exactly when the host itself would open the address
// (is_external_link), so the script and the host follow one list of prefixes.
#include "main/host_page_script.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/bridge.hpp"
#include "support/shell.hpp"

namespace {

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

// A document just complete enough for the isolated world: a body that takes click listeners and
// anchors whose parent is the body. Each address of ADDRESSES is clicked as a blank-target link;
// the program prints the addresses the script posted for opening, as a JSON array.
constexpr const char* HARNESS = R"(
const posted = [];
const clickListeners = [];
const body = {
  parentNode: null,
  addEventListener(type, listener) { if (type === 'click') clickListeners.push(listener); },
};
globalThis.HTMLAnchorElement = class {
  constructor(href) { this.href = href; this.parentNode = body; }
  hasAttribute(name) { return name === 'href'; }
  getAttribute(name) { return name === 'target' ? '_blank' : name === 'href' ? this.href : null; }
};
globalThis.document = {
  readyState: 'complete',
  body,
  head: { getElementsByTagName() { return []; } },
  addEventListener() {},
};
globalThis.window = {
  webkit: { messageHandlers: { pelmarHost: { postMessage(text) { posted.push(JSON.parse(text)); } } } },
};
(0, eval)(SCRIPT);
for (const address of ADDRESSES) {
  const event = { target: new HTMLAnchorElement(address), preventDefault() {} };
  for (const listener of clickListeners) listener(event);
}
process.stdout.write(JSON.stringify(
  posted.filter((m) => m.kind === 'open_external_link' && m.key === KEY).map((m) => m.url)));
)";

// Addresses a page may link to, whatever the host's list holds, and around each prefix of that
// list: the prefix with more after it, the prefix alone, cut short, and in capitals.
std::vector<std::string> addresses() {
    std::vector<std::string> list = {"",
                                     "https://wa.me/56912345678?text=hola",
                                     "http://example.com/",
                                     "mailto:caja@example.com",
                                     "tel:+56912345678",
                                     "sms:+56912345678",
                                     "whatsapp://send?phone=56912345678",
                                     "ftp://example.com/",
                                     "file:///etc/passwd",
                                     "/etc/passwd",
                                     "javascript:void(0)",
                                     "data:text/html,hola",
                                     "blob:pelmar://localhost/0",
                                     "pelmar://localhost/other.html",
                                     " https://example.com/"};
    for (const std::string_view prefix : pelmar::EXTERNAL_LINK_PREFIXES) {
        const std::string whole(prefix);
        list.push_back(whole + "example");
        list.push_back(whole);
        list.push_back(whole.substr(0, whole.size() - 1) + "example");
        std::string upper = whole;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        list.push_back(upper + "example");
    }
    return list;
}

TEST(HostPageScript, LinkInterceptionFollowsTheHostsPrefixList) {
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, KEY);
    ASSERT_TRUE(scripts.ok()) << scripts.error();
    const std::vector<std::string> all = addresses();

    const std::filesystem::path program =
        std::filesystem::path(testing::TempDir()) /
        ("host_page_script_links_" + std::to_string(getpid()) + ".js");
    {
        std::ofstream out(program);
        out << "const SCRIPT = " << nlohmann::json(scripts.value().isolated_world).dump() << ";\n"
            << "const ADDRESSES = " << nlohmann::json(all).dump() << ";\n"
            << "const KEY = " << nlohmann::json(KEY).dump() << ";\n"
            << HARNESS;
    }
    const pelmar::test::ProcessRun run =
        pelmar::test::run_shell("node " + pelmar::test::shell_quote(program.string()) + " 2>&1");
    std::filesystem::remove(program);
    ASSERT_EQ(run.status, 0) << run.out;

    std::vector<std::string> expected;
    for (const std::string& address : all)
        if (pelmar::is_external_link(address)) expected.push_back(address);
    EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json(expected)) << run.out;
}

}  // namespace
