// The tray and close-to-tray handlers against a fake framework that records every window
// operation, and the tray menu the host builds from its configuration driving them.
#include "main/tray_window_handlers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/host_wiring.hpp"

namespace {

using pelmar::platform::TrayEvent;
using pelmar::platform::TrayEventKind;
using pelmar::platform::WindowEvent;
using pelmar::platform::WindowEventKind;

// Every operation appends "label.operation" to the log shared with its FakeApp before reporting
// success or failure. A single call-ordered log across all windows shows which window was touched
// and in what sequence.
class FakeWindow : public pelmar::platform::Window {
  public:
    // The log is held by reference and must outlive the window; FakeApp passes its own member.
    FakeWindow(std::string label, std::vector<std::string>& log)
        : label_(std::move(label)), log_(log) {}
    const std::string& label() const override { return label_; }
    pelmar::Status show() override { return record("show", fail_show); }
    pelmar::Status focus() override { return record("focus", fail_focus); }
    pelmar::Status hide() override { return record("hide", fail_hide); }
    pelmar::Status minimize() override { return record("minimize", fail_minimize); }

    // When a flag is set, the operation is still logged and then fails, so a test can see that the
    // handler tried it.
    bool fail_show = false;
    bool fail_focus = false;
    bool fail_hide = false;
    bool fail_minimize = false;

  private:
    pelmar::Status record(const char* what, bool failing) {
        log_.push_back(label_ + "." + what);
        if (failing) return pelmar::fail(std::string(what) + " failed");
        return {};
    }
    std::string label_;
    std::vector<std::string>& log_;
};

// Stands in for the platform handle. Windows are found by exact label, and exit only records its
// code and returns, so the process goes on after a quit.
class FakeApp : public pelmar::platform::AppHandle {
  public:
    // Adding an existing label replaces that window. The returned reference stays valid while the
    // map holds the pointer, so tests can set failure flags afterwards.
    FakeWindow& add(const std::string& label) {
        windows_[label] = std::make_unique<FakeWindow>(label, log);
        return *windows_[label];
    }
    // The match is exact and case-sensitive; "Main" or "main2" yield nullptr, which the
    // no-main-window tests rely on.
    pelmar::platform::Window* get_window(std::string_view label) override {
        auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second.get();
    }
    void exit(int code) override { exit_codes.push_back(code); }
    void open_uri(std::string_view) override {}

    std::vector<std::string> log;
    std::vector<int> exit_codes;

  private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

// Operations are C strings here and are turned into std::string only for the comparison.
struct TrayCase {
    const char* name;
    TrayEventKind kind;
    std::string_view id;
    std::vector<const char*> operations;
    std::vector<int> exit_codes;
};

TEST(TrayEventTest, EachEventActsOnTheMainWindowAsDescribed) {
    // Menu ids match only exactly: case, a trailing blank, a prefix or an embedded NUL all make
    // the click do nothing. A left click ignores any id. Right and double clicks do nothing. Quit
    // exits with 0 without touching a window.
    const TrayCase cases[] = {
        {"left click shows and focuses",
         TrayEventKind::LeftClick,
         "",
         {"main.show", "main.focus"},
         {}},
        {"show item", TrayEventKind::MenuItemClick, "show", {"main.show", "main.focus"}, {}},
        {"hide item", TrayEventKind::MenuItemClick, "hide", {"main.hide"}, {}},
        {"quit item", TrayEventKind::MenuItemClick, "quit", {}, {0}},
        {"right click", TrayEventKind::RightClick, "", {}, {}},
        {"double click", TrayEventKind::DoubleClick, "", {}, {}},
        {"other case", TrayEventKind::MenuItemClick, "Show", {}, {}},
        {"upper-case quit", TrayEventKind::MenuItemClick, "QUIT", {}, {}},
        {"trailing blank", TrayEventKind::MenuItemClick, "hide ", {}, {}},
        {"prefix", TrayEventKind::MenuItemClick, "qui", {}, {}},
        {"embedded NUL", TrayEventKind::MenuItemClick, std::string_view("quit\0x", 6), {}, {}},
        {"empty id", TrayEventKind::MenuItemClick, "", {}, {}},
        {"unknown id", TrayEventKind::MenuItemClick, "about", {}, {}},
        {"left click carries no id",
         TrayEventKind::LeftClick,
         "quit",
         {"main.show", "main.focus"},
         {}},
    };
    // A fresh app per case holds "main" and "other", so any operation on the wrong window would
    // show up in the log.
    for (const auto& c : cases) {
        FakeApp app;
        app.add("main");
        app.add("other");
        // Building the string from the view keeps all six bytes of the embedded-NUL id.
        pelmar::handle_tray_event(app, TrayEvent{c.kind, std::string(c.id)});
        EXPECT_EQ(app.log, std::vector<std::string>(c.operations.begin(), c.operations.end()))
            << c.name;
        EXPECT_EQ(app.exit_codes, c.exit_codes) << c.name;
    }
}

// A failed show is still followed by focus. Because log.back() is the hide, a failed hide is
// followed by no other operation and no exit.
TEST(TrayEventTest, FocusIsAskedForEvenAfterAFailedShow) {
    FakeApp app;
    FakeWindow& main = app.add("main");
    main.fail_show = true;
    main.fail_focus = true;
    pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, "show"});
    pelmar::handle_tray_event(app, {TrayEventKind::LeftClick, ""});
    EXPECT_EQ(app.log,
              (std::vector<std::string>{"main.show", "main.focus", "main.show", "main.focus"}));
    main.fail_hide = true;
    pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, "hide"});
    EXPECT_EQ(app.log.back(), "main.hide");
    EXPECT_TRUE(app.exit_codes.empty());
}

// Only the window labelled exactly "main" is acted on, yet quit still exits with 0 when there is
// none.
TEST(TrayEventTest, WithoutAMainWindowNothingHappens) {
    FakeApp app;
    app.add("Main");
    app.add("main2");
    for (const TrayEvent& event :
         {TrayEvent{TrayEventKind::LeftClick, ""}, TrayEvent{TrayEventKind::MenuItemClick, "show"},
          TrayEvent{TrayEventKind::MenuItemClick, "hide"}})
        pelmar::handle_tray_event(app, event);
    EXPECT_TRUE(app.log.empty());
    pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, "quit"});
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST(TrayEventTest, QuitEndsTheRealProcessWithStatusZero) {
    // The production AppHandle ends the process at once; here the handler's call is routed to the
    // standard exit, which must leave with 0.
    class ExitingApp : public FakeApp {
        void exit(int code) override { std::exit(code); }
    };
    // The block runs in a child process. If the handler returned instead of exiting, std::exit(3)
    // would end the child with 3 and the expectation would fail.
    EXPECT_EXIT(
        {
            ExitingApp app;
            app.add("main");
            pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, "quit"});
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The menu the host hands to the tray, entry by entry: what it shows, and what choosing it does to
// the window the host opens. A middle click on the icon brings the window back.
TEST(TrayEventTest, TheShippedMenuShowsItsEntriesInOrderAndActsOnTheShippedWindow) {
    using pelmar::platform::MenuEntryKind;
    // Each item's id is fed back through the handler against a window carrying
    // host_window_options().label. Since the expected operations are "main.*", this also requires
    // that label to be "main".
    const pelmar::platform::TrayOptions tray = pelmar::host_tray_options();
    const struct {
        MenuEntryKind kind;
        std::string label;
        std::vector<std::string> operations;
        std::vector<int> exit_codes;
    } expected[] = {
        {MenuEntryKind::Item, "Abrir Pelmar POS", {"main.show", "main.focus"}, {}},
        {MenuEntryKind::Item, "Ocultar en segundo plano", {"main.hide"}, {}},
        {MenuEntryKind::Separator, "", {}, {}},
        {MenuEntryKind::Item, "Cerrar aplicaci\xc3\xb3n", {}, {0}},
    };
    ASSERT_EQ(tray.menu.size(), std::size(expected));
    for (std::size_t i = 0; i < tray.menu.size(); ++i) {
        SCOPED_TRACE(i);
        const pelmar::platform::MenuEntry& entry = tray.menu[i];
        EXPECT_EQ(entry.kind, expected[i].kind);
        EXPECT_EQ(entry.label, expected[i].label);
        // A separator has no id worth sending, so only its kind and empty label are checked.
        if (entry.kind == MenuEntryKind::Separator) continue;
        FakeApp app;
        app.add(pelmar::host_window_options().label);
        pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, entry.id});
        EXPECT_EQ(app.log, expected[i].operations);
        EXPECT_EQ(app.exit_codes, expected[i].exit_codes);
    }

    FakeApp app;
    app.add(pelmar::host_window_options().label);
    // The secondary activation is delivered as a menu click with its own id, so that id must be
    // one the handler treats as show.
    pelmar::handle_tray_event(app, {TrayEventKind::MenuItemClick, tray.secondary_activate_id});
    EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.focus"}));
}

// With the tray icon on screen a close request hides the window; without a tray host it
// minimises it, so the window stays reachable.
TEST(WindowEventTest, CloseRequestIsPreventedAndHidesOrMinimisesThatWindowWhateverItsLabel) {
    // The empty and non-main labels show that close acts on the window carried by the event, not
    // on a lookup of "main".
    for (const bool tray_shown : {true, false}) {
        for (const char* label : {"main", "other", ""}) {
            FakeApp app;
            FakeWindow& window = app.add(label);
            // The tray flag travels inside the event and decides between hide and minimize.
            WindowEvent event(WindowEventKind::CloseRequested, window, tray_shown);
            pelmar::handle_window_event(event);
            EXPECT_TRUE(event.close_prevented()) << label << " " << tray_shown;
            EXPECT_EQ(app.log, std::vector<std::string>{std::string(label) +
                                                        (tray_shown ? ".hide" : ".minimize")})
                << label;
        }
    }
}

// Prevention is set whether or not the hide or minimize call succeeds.
TEST(WindowEventTest, CloseIsPreventedEvenWhenHidingOrMinimisingFails) {
    for (const bool tray_shown : {true, false}) {
        FakeApp app;
        FakeWindow& window = app.add("main");
        window.fail_hide = true;
        window.fail_minimize = true;
        WindowEvent event(WindowEventKind::CloseRequested, window, tray_shown);
        pelmar::handle_window_event(event);
        EXPECT_TRUE(event.close_prevented()) << tray_shown;
    }
}

TEST(WindowEventTest, DestructionIsIgnored) {
    FakeApp app;
    FakeWindow& window = app.add("main");
    // Built without a tray flag; a destroyed event must leave close_prevented false and log
    // nothing.
    WindowEvent event(WindowEventKind::Destroyed, window);
    pelmar::handle_window_event(event);
    EXPECT_FALSE(event.close_prevented());
    EXPECT_TRUE(app.log.empty());
}

// A tray host that goes away leaves nothing to bring a hidden window back: the main window is
// shown (not focused). A host that comes leaves the window as it is.
TEST(TrayPresenceTest, TheMainWindowIsShownWhenTheTrayGoes) {
    struct Case {
        const char* name;
        bool tray_shown;
        std::vector<const char*> windows;
        bool failing_show;
        std::vector<const char*> operations;
    };
    const Case cases[] = {
        {"tray gone", false, {"main", "other"}, false, {"main.show"}},
        {"tray gone, show fails", false, {"main"}, true, {"main.show"}},
        {"tray back", true, {"main", "other"}, false, {}},
        {"tray gone, no main window", false, {"Main", "other"}, false, {}},
    };
    for (const Case& c : cases) {
        FakeApp app;
        // The failure flag is applied to every window in the case.
        for (const char* label : c.windows) app.add(label).fail_show = c.failing_show;
        // The handler is given whether the tray is shown now. Only a false value leads to a single
        // show of "main", which is not retried after a failure and is never followed by focus.
        pelmar::handle_tray_presence(app, c.tray_shown);
        EXPECT_EQ(app.log, std::vector<std::string>(c.operations.begin(), c.operations.end()))
            << c.name;
        EXPECT_TRUE(app.exit_codes.empty()) << c.name;
    }
}

}  // namespace
