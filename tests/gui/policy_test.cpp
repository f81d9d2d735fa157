// The content security policy as the host really sends it: the embedded web build served through
// the app-scheme handler, the compiled policy with the build's script hashes in its header, into a
// real web view under a private Xvfb. The page's own module script runs; a script or an event
// handler written into the page at run time does not.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "gui/gui_support.hpp"
#include "gui/host_fixture.hpp"
#include "main/app_scheme.hpp"
#include "main/content_security_policy.hpp"
#include "platform/desktop_app.hpp"

namespace {

using pelmar::platform::DesktopApp;

class RealPolicyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new pelmar::test::DesktopSession();
        entry_policy_ = new std::string();

        // The host's own handler over the table it was built with; the test only notes the policy
        // header that the entry document went out with.
        auto setup = pelmar::test::host_page_setup(
            "Pelmar POS policy", 1100, 760, std::string(pelmar::PAGE_ORIGIN),
            std::string(pelmar::ENTRY_URL),
            [](std::string_view url) {
                pelmar::platform::SchemeResponse response = pelmar::handle_app_scheme_request(url);
                for (const auto& [name, value] : response.headers)
                    if (name == "Content-Security-Policy" && url == pelmar::ENTRY_URL)
                        *entry_policy_ = value;
                return response;
            },
            "chile.pelmar.pos.policy-test");
        ASSERT_TRUE(setup.ok()) << setup.error();

        auto app = DesktopApp::build(std::move(setup.value().options), {});
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();
        ASSERT_TRUE(wait_for_js("document.readyState === 'complete' && location.href === " +
                                    nlohmann::json(pelmar::ENTRY_URL).dump(),
                                "true"));
    }

    static void TearDownTestSuite() {
        delete app_;
        delete desktop_;
        delete entry_policy_;
    }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }
    static void spin(std::chrono::milliseconds duration) { pelmar::test::spin(*app_, duration); }
    static bool wait_for_js(const std::string& condition, const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return pelmar::test::wait_for_js(*app_, condition, expected, timeout);
    }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* entry_policy_ = nullptr;
};

TEST_F(RealPolicyTest, EntryDocumentCarriesTheCompiledPolicyWithItsScriptHashes) {
    EXPECT_EQ(*entry_policy_, pelmar::csp_header_for("/index.html"));
    // 'unsafe-inline' stands in the compiled script-src; the hash sources after it are what take
    // its effect away.
    const std::size_t script_src = entry_policy_->find("script-src ");
    ASSERT_NE(script_src, std::string::npos) << *entry_policy_;
    const std::string directive =
        entry_policy_->substr(script_src, entry_policy_->find(';', script_src) - script_src);
    EXPECT_NE(directive.find("'unsafe-inline'"), std::string::npos) << directive;
    EXPECT_NE(directive.find("'sha256-"), std::string::npos) << directive;
    // The page sees no policy of its own: the header is the only one.
    EXPECT_EQ(js("document.querySelector('meta[http-equiv]') === null"), "true");
}

TEST_F(RealPolicyTest, PageModuleRunsWhileInjectedInlineScriptAndHandlerAreRefused) {
    // The web build's entry module renders the till into #root.
    EXPECT_EQ(js("document.querySelector('script[type=module][src]') !== null"), "true");
    ASSERT_TRUE(wait_for_js("document.getElementById('root').childElementCount > 0", "true"))
        << js("document.documentElement.outerHTML");

    js(R"(window.refused = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.refused.push(e.effectiveDirective + ' ' + e.blockedURI);
});
var script = document.createElement('script');
script.textContent = 'window.injectedScriptRan = true;';
document.body.appendChild(script);
var button = document.createElement('button');
button.setAttribute('onclick', 'window.injectedHandlerRan = true;');
document.body.appendChild(button);
button.click();
var image = document.createElement('img');
image.setAttribute('onerror', 'window.injectedErrorHandlerRan = true;');
image.src = 'pelmar://localhost/no-such-image.png';
document.body.appendChild(image);
true)");
    ASSERT_TRUE(wait_for_js("window.refused.length >= 2", "true")) << js("window.refused");
    // A fixed wait, then checks that nothing happened: none of the injected code ran.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(js("window.injectedScriptRan === undefined"), "true");
    EXPECT_EQ(js("window.injectedHandlerRan === undefined"), "true");
    EXPECT_EQ(js("window.injectedErrorHandlerRan === undefined"), "true");
    // Each refusal is the policy's script directive refusing inline code.
    const auto refused = nlohmann::json::parse(js("window.refused"));
    for (const auto& entry : refused) {
        const std::string text = entry.get<std::string>();
        EXPECT_TRUE(text.starts_with("script-src")) << text;
        EXPECT_NE(text.find("inline"), std::string::npos) << text;
    }
    // The host page script still works under the policy: the bridge entry is there.
    EXPECT_EQ(js("typeof window.pelmarBridgeSend"), "\"function\"");
}

}  // namespace
