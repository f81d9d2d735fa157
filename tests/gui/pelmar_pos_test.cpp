// The real pelmar-pos process under a private Xvfb and a private session bus. The test plays the
// desktop's tray: it owns org.kde.StatusNotifierWatcher, reads the registered icon's menu over
// com.canonical.dbusmenu and clicks its items; xdotool looks at the window and types its keys.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "gui/tray_watcher.hpp"
#include "main/app_config.hpp"
#include "platform/gtk/appearance.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::test::Child;
using pelmar::test::FakeWatcher;
using pelmar::test::HostNotice;
using pelmar::test::MenuRow;
using pelmar::test::read_layout;

constexpr const char* WINDOW_TITLE = "Pelmar POS";

class PelmarPosTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new pelmar::test::DesktopSession(); }
    static void TearDownTestSuite() { delete desktop_; }

    void SetUp() override { watcher_ = std::make_unique<FakeWatcher>(desktop_->bus_address()); }
    void TearDown() override {
        app_.kill_and_wait();
        // The X server drops a dead client's windows on its own time; the next test must not see
        // this one's window.
        EXPECT_TRUE(pelmar::test::wait_until([&] { return !window_visible(); }));
        watcher_.reset();
        window_manager_.kill_and_wait();
    }

    // Minimising needs a window manager; the other tests run without one.
    void start_window_manager() {
        window_manager_ = Child({"openbox", "--sm-disable"});
        ASSERT_TRUE(pelmar::test::wait_until([] {
            return !pelmar::test::run_capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                        .empty() &&
                   pelmar::test::run_capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                           .find("window id") != std::string::npos;
        }));
    }

    // The ids of every window titled like the host's, mapped or not.
    static std::vector<std::string> host_windows() {
        std::istringstream lines(
            pelmar::test::run_capture({"xdotool", "search", "--name", WINDOW_TITLE}));
        std::vector<std::string> ids;
        for (std::string id; std::getline(lines, id);) ids.push_back(id);
        return ids;
    }

    // True when some window titled like the host's is minimised (ICCCM iconic state).
    bool window_iconic() {
        for (const std::string& id : host_windows())
            if (pelmar::test::run_capture({"xprop", "-id", id, "WM_STATE"}).find("Iconic") !=
                std::string::npos)
                return true;
        return false;
    }

    // Starts the host with its standard error in a file; `closed` lists descriptors it starts
    // without; `launcher` is a command line that runs the host (its path is added last).
    void start_host(std::vector<int> closed = {}, const std::string& executable = PELMAR_POS_PATH,
                    std::vector<std::string> launcher = {}) {
        stderr_path_ = desktop_->root() / ("stderr-" + std::to_string(++starts_) + ".txt");
        const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        launcher.push_back(executable);
        app_ = Child(launcher, -1, err, std::move(closed));
        close(err);
        ASSERT_TRUE(app_.started());
    }

    std::string host_stderr() const {
        std::ifstream in(stderr_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool window_visible() { return !pelmar::test::visible_windows(WINDOW_TITLE).empty(); }

    // Un-minimises the host's window (a click on its task-bar entry).
    bool restore_window() {
        for (const std::string& id : host_windows())
            pelmar::test::run_capture({"xdotool", "windowactivate", id});
        return pelmar::test::wait_until([&] { return window_visible() && !window_iconic(); });
    }

    // Waits until the host's icon is registered, then until the host has read whether the watcher
    // has a host (`reads` times since this watcher started) and has handled the answer.
    bool wait_for_tray(int reads = 1) {
        if (!watcher_->pump_until([&] { return watcher_->has_item(); })) return false;
        EXPECT_TRUE(watcher_->pump_until([&] { return watcher_->host_reads() >= reads; }, 10s))
            << "the host did not ask the watcher whether a host shows its icon";
        watcher_->sync_with_item();
        return true;
    }

    // The position and size of the host's visible window, as xdotool reports them.
    std::string window_geometry() {
        const auto ids = pelmar::test::visible_windows(WINDOW_TITLE);
        if (ids.size() != 1) return "<" + std::to_string(ids.size()) + " windows>";
        std::string text = pelmar::test::run_capture({"xdotool", "getwindowgeometry", ids[0]});
        const std::size_t at = text.find("Position:");
        if (at == std::string::npos) return text;
        text.erase(0, at);
        if (const std::size_t screen = text.find(" (screen"); screen != std::string::npos)
            text.erase(screen, text.find('\n', screen) - screen);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        for (std::size_t line = text.find("\n  "); line != std::string::npos;
             line = text.find("\n  "))
            text.replace(line, 3, "; ");
        return text;
    }

    bool wait_visible(bool visible) {
        return watcher_->pump_until([&] { return window_visible() == visible; });
    }

    std::string menu_path() {
        GVariant* menu = watcher_->item_property("Menu");
        if (menu == nullptr) return {};
        std::string path = g_variant_get_string(menu, nullptr);
        g_variant_unref(menu);
        return path;
    }

    // `ends_process`: the item ends the host, which may leave before it replies.
    void click(const std::string& path, int id, bool ends_process = false) {
        GVariant* reply = watcher_->call(
            path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), !ends_process);
        if (reply != nullptr) g_variant_unref(reply);
    }

    void press(const std::string& keys) {
        const auto ids = pelmar::test::visible_windows(WINDOW_TITLE);
        ASSERT_FALSE(ids.empty());
        pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", ids[0]});
        pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", keys});
    }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
    std::unique_ptr<FakeWatcher> watcher_;
    Child window_manager_;
    Child app_;
    std::filesystem::path stderr_path_;
    int starts_ = 0;
};

TEST_F(PelmarPosTest, TrayMenuHidesShowsAndQuits) {
    start_host();
    ASSERT_TRUE(watcher_->pump_until([&] { return watcher_->has_item(); })) << host_stderr();
    ASSERT_TRUE(wait_visible(true));

    const auto ids = pelmar::test::visible_windows(WINDOW_TITLE);
    ASSERT_EQ(ids.size(), 1u);
    const std::string geometry =
        pelmar::test::run_capture({"xdotool", "getwindowgeometry", ids[0]});
    EXPECT_NE(geometry.find("Geometry: 1100x760"), std::string::npos) << geometry;

    const std::string path = menu_path();
    ASSERT_FALSE(path.empty());
    std::vector<MenuRow> rows;
    ASSERT_TRUE(watcher_->pump_until([&] {
        rows = read_layout(*watcher_, path);
        return rows.size() >= 4;
    }));
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"standard", "Abrir Pelmar POS"},
        {"standard", "Ocultar en segundo plano"},
        {"separator", ""},
        {"standard", "Cerrar aplicación"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].type, expected[i].first) << i;
        EXPECT_EQ(rows[i].label, expected[i].second) << i;
        EXPECT_TRUE(rows[i].enabled) << i;
        EXPECT_TRUE(rows[i].visible) << i;
        EXPECT_EQ(rows[i].toggle_type, "") << i;
        EXPECT_EQ(rows[i].icon_name, "") << i;
        EXPECT_EQ(rows[i].shortcut, "") << i;
    }

    click(path, pelmar::test::menu_id(rows, "Ocultar en segundo plano"));
    EXPECT_TRUE(wait_visible(false));
    // Already hidden: it stays hidden.
    click(path, pelmar::test::menu_id(rows, "Ocultar en segundo plano"));
    // A fixed wait, then checks that nothing happened: the window stays hidden, the host runs.
    watcher_->pump_for(300ms);
    EXPECT_FALSE(window_visible());
    EXPECT_FALSE(app_.wait_for(0ms));

    click(path, pelmar::test::menu_id(rows, "Abrir Pelmar POS"));
    EXPECT_TRUE(wait_visible(true));

    click(path, pelmar::test::menu_id(rows, "Cerrar aplicación"), true);
    std::optional<int> status;
    ASSERT_TRUE(watcher_->pump_until([&] { return (status = app_.wait_for(0ms)).has_value(); }));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indicator names a symbolic icon (which panels recolour) and points at an icon-theme folder
// holding it: the installed one beside the executable when the package put it there, otherwise
// one the host writes from its compiled glyph. Either way the file is the package's artwork.
TEST_F(PelmarPosTest, TrayIconIsTheSymbolicGlyphInAThemeFolder) {
    const std::string package_svg =
        file_text(std::string(PELMAR_BINARY_DIR) +
                  "/icons/hicolor/scalable/apps/pelmar-pos-tray-symbolic.svg");
    ASSERT_NE(package_svg.find("<svg"), std::string::npos);

    // An installed layout: PREFIX/bin/pelmar-pos and PREFIX/share/pelmar-pos/icons.
    const std::filesystem::path prefix = desktop_->root() / "prefix";
    const std::filesystem::path installed_dir =
        prefix / "share/pelmar-pos/icons/hicolor/scalable/apps";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(installed_dir);
    std::filesystem::copy_file(PELMAR_POS_PATH, prefix / "bin/pelmar-pos",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(std::string(PELMAR_BINARY_DIR) +
                                   "/icons/hicolor/scalable/apps/pelmar-pos-tray-symbolic.svg",
                               installed_dir / "pelmar-pos-tray-symbolic.svg",
                               std::filesystem::copy_options::overwrite_existing);

    struct Case {
        std::string executable;
        std::string expected_theme_path;  // empty: a folder under the runtime directory
    };
    for (const Case& c :
         {Case{PELMAR_POS_PATH, ""}, Case{(prefix / "bin/pelmar-pos").string(),
                                          (prefix / "share/pelmar-pos/icons").string()}}) {
        SCOPED_TRACE(c.executable);
        watcher_.reset();  // one owner of the watcher's name at a time
        watcher_ = std::make_unique<FakeWatcher>(desktop_->bus_address());
        start_host({}, c.executable);
        ASSERT_TRUE(watcher_->pump_until([&] { return watcher_->has_item(); })) << host_stderr();
        GVariant* name = watcher_->item_property("IconName");
        GVariant* theme_path = watcher_->item_property("IconThemePath");
        GVariant* label = watcher_->item_property("XAyatanaLabel");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(theme_path, nullptr);
        const std::string icon = g_variant_get_string(name, nullptr);
        const std::string folder = g_variant_get_string(theme_path, nullptr);
        EXPECT_EQ(icon, "pelmar-pos-tray-symbolic");
        if (c.expected_theme_path.empty())
            EXPECT_EQ(folder.rfind(desktop_->root() / "runtime", 0), 0u) << folder;
        else
            EXPECT_EQ(folder, c.expected_theme_path);
        EXPECT_EQ(file_text(folder + "/hicolor/scalable/apps/" + icon + ".svg"), package_svg);
        if (label != nullptr) {  // no title beside the icon
            EXPECT_STREQ(g_variant_get_string(label, nullptr), "");
            g_variant_unref(label);
        }
        g_variant_unref(name);
        g_variant_unref(theme_path);
        app_.kill_and_wait();
        watcher_.reset();
    }
}

// The symbolic icon keeps the compiled glyph: every pixel's alpha comes back from the SVG.
TEST(TrayGlyphTest, SymbolicSvgCarriesEveryPixelsAlpha) {
    const std::vector<std::uint8_t> rgba(pelmar::TRAY_ICON.begin(), pelmar::TRAY_ICON.end());
    const std::string svg = pelmar::platform::gtk::symbolic_svg(rgba, 22, 22);
    GError* error = nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), svg.size(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 22);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x)
            EXPECT_NEAR(pixels[y * stride + x * 4 + 3], rgba[(y * 22 + x) * 4 + 3], 1)
                << x << "," << y;
    g_object_unref(pixbuf);
}

TEST_F(PelmarPosTest, CloseRequestHidesAndMiddleClickBringsTheWindowBack) {
    start_host();
    ASSERT_TRUE(wait_for_tray()) << host_stderr();
    ASSERT_TRUE(wait_visible(true));

    press("ctrl+w");
    EXPECT_TRUE(wait_visible(false));
    // A fixed wait, then a check that nothing happened: the host did not end.
    watcher_->pump_for(300ms);
    EXPECT_FALSE(app_.wait_for(0ms)) << "closing the window must not end the process";

    // A middle click on the icon (the secondary activation) brings the window back.
    GVariant* reply = watcher_->call(watcher_->item_path(), "org.kde.StatusNotifierItem",
                                     "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (reply != nullptr) g_variant_unref(reply);
    EXPECT_TRUE(wait_visible(true));

    // Copy and paste keys are left to the page; Ctrl+Q is the terminate request.
    press("ctrl+c");
    // A fixed wait, then a check that nothing happened: Ctrl+C did not hide the window.
    watcher_->pump_for(200ms);
    EXPECT_TRUE(window_visible());
    press("ctrl+q");
    std::optional<int> status;
    ASSERT_TRUE(watcher_->pump_until([&] { return (status = app_.wait_for(0ms)).has_value(); }));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Without a tray host the icon is not on screen: Ctrl+W and the window manager's close (the close
// button's request) minimise the window, which stays reachable. Once a host appears, a close
// request hides the window into the tray again.
TEST_F(PelmarPosTest, WithoutATrayHostCloseMinimisesUntilAHostAppears) {
    watcher_.reset();
    start_window_manager();
    start_host();
    ASSERT_TRUE(pelmar::test::wait_until([&] { return window_visible(); })) << host_stderr();

    for (const char* keys : {"ctrl+w", "alt+F4"}) {
        SCOPED_TRACE(keys);
        press(keys);
        EXPECT_TRUE(pelmar::test::wait_until([&] { return window_iconic(); }));
        EXPECT_FALSE(app_.wait_for(0ms)) << "closing the window must not end the process";
        ASSERT_TRUE(restore_window());
    }

    watcher_ = std::make_unique<FakeWatcher>(desktop_->bus_address());
    ASSERT_TRUE(wait_for_tray()) << host_stderr();
    press("ctrl+w");
    EXPECT_TRUE(wait_visible(false));
    EXPECT_FALSE(window_iconic());
    // A fixed wait, then a check that nothing happened: the host did not end.
    watcher_->pump_for(300ms);
    EXPECT_FALSE(app_.wait_for(0ms));
    const std::string path = menu_path();
    std::vector<MenuRow> rows;
    ASSERT_TRUE(watcher_->pump_until([&] {
        rows = read_layout(*watcher_, path);
        return rows.size() >= 4;
    }));
    click(path, pelmar::test::menu_id(rows, "Abrir Pelmar POS"));
    EXPECT_TRUE(wait_visible(true));
}

// A tray host that goes away (a panel that crashes or restarts, so the watcher's name vanishes)
// leaves nothing to bring a hidden window back: the window comes back on screen, and close
// requests minimise it until a host returns.
TEST_F(PelmarPosTest, WhenTheTrayHostGoesAwayTheHiddenWindowComesBack) {
    start_window_manager();
    start_host();
    ASSERT_TRUE(wait_for_tray()) << host_stderr();
    ASSERT_TRUE(wait_visible(true));
    press("ctrl+w");
    ASSERT_TRUE(wait_visible(false));

    watcher_->release_name();
    ASSERT_TRUE(wait_visible(true)) << "the hidden window stayed hidden without a tray host";
    EXPECT_FALSE(window_iconic());
    press("ctrl+w");
    EXPECT_TRUE(pelmar::test::wait_until([&] { return window_iconic(); }));
    EXPECT_FALSE(app_.wait_for(0ms));
    ASSERT_TRUE(restore_window());

    // The panel is back: its watcher takes the name again and the icon registers anew.
    watcher_->request_name();
    ASSERT_TRUE(wait_for_tray(2)) << host_stderr();
    press("ctrl+w");
    EXPECT_TRUE(wait_visible(false));
    EXPECT_FALSE(window_iconic());

    // Gone for good (the panel's connection closes): the window comes back again.
    watcher_.reset();
    EXPECT_TRUE(pelmar::test::wait_until([&] { return window_visible(); }));
}

// A watcher can run without any host showing its items (IsStatusNotifierHostRegistered false): no
// icon is on screen, so a close request minimises. A host that registers later makes close hide;
// when that host goes, the hidden window comes back. Watchers announce a host by signal or by
// PropertiesChanged; both are followed.
TEST_F(PelmarPosTest, AWatcherWithoutAHostCountsAsNoTray) {
    start_window_manager();
    for (const HostNotice notice : {HostNotice::Signal, HostNotice::PropertiesChanged}) {
        SCOPED_TRACE(notice == HostNotice::Signal ? "signals" : "PropertiesChanged");
        watcher_.reset();
        watcher_ = std::make_unique<FakeWatcher>(desktop_->bus_address(), false);
        start_host();
        ASSERT_TRUE(wait_for_tray()) << host_stderr();
        ASSERT_TRUE(wait_visible(true));

        press("ctrl+w");
        EXPECT_TRUE(pelmar::test::wait_until([&] { return window_iconic(); }))
            << "a close request without a host must minimise";
        ASSERT_TRUE(restore_window());

        watcher_->set_host_registered(true, notice);
        watcher_->sync_with_item();
        press("ctrl+w");
        EXPECT_TRUE(wait_visible(false));
        EXPECT_FALSE(window_iconic());

        watcher_->set_host_registered(false, notice);
        EXPECT_TRUE(wait_visible(true));
        EXPECT_FALSE(window_iconic());

        app_.kill_and_wait();
        ASSERT_TRUE(pelmar::test::wait_until([&] { return !window_visible(); }));
    }
}

// Hiding and showing leave the window where the cashier put it, at the size it had, whether it
// was hidden from the tray menu or by a close request.
TEST_F(PelmarPosTest, HideAndShowKeepThePositionAndSize) {
    start_window_manager();
    start_host();
    ASSERT_TRUE(wait_for_tray()) << host_stderr();
    ASSERT_TRUE(wait_visible(true));
    const std::string path = menu_path();
    std::vector<MenuRow> rows;
    ASSERT_TRUE(watcher_->pump_until([&] {
        rows = read_layout(*watcher_, path);
        return rows.size() >= 4;
    }));

    const auto ids = pelmar::test::visible_windows(WINDOW_TITLE);
    ASSERT_EQ(ids.size(), 1u);
    const std::string opened = window_geometry();
    pelmar::test::run_capture({"xdotool", "windowsize", "--sync", ids[0], "1000", "700"});
    pelmar::test::run_capture({"xdotool", "windowmove", "--sync", ids[0], "21", "50"});
    // xdotool moves the frame; the window manager's decoration offsets the position read back.
    std::string placed;
    ASSERT_TRUE(pelmar::test::wait_until([&] {
        placed = window_geometry();
        return placed.find("Geometry: 1000x700") != std::string::npos &&
               placed.substr(0, placed.find(';')) != opened.substr(0, opened.find(';'));
    })) << opened
        << "\n"
        << placed;

    for (const char* way : {"tray", "ctrl+w"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "tray")
            click(path, pelmar::test::menu_id(rows, "Ocultar en segundo plano"));
        else
            press(way);
        ASSERT_TRUE(wait_visible(false));
        click(path, pelmar::test::menu_id(rows, "Abrir Pelmar POS"));
        ASSERT_TRUE(wait_visible(true));
        std::string shown;
        EXPECT_TRUE(
            pelmar::test::wait_until([&] { return (shown = window_geometry()) == placed; }, 5s))
            << "placed: " << placed << "\nshown:  " << shown;
    }
}

TEST_F(PelmarPosTest, StartsWithStandardOutputAndErrorClosed) {
    start_host({1, 2});
    EXPECT_TRUE(watcher_->pump_until([&] { return watcher_->has_item(); }));
    EXPECT_TRUE(wait_visible(true));
    EXPECT_FALSE(app_.wait_for(0ms));

    // The closed descriptors were reopened on the null device, the broken-pipe signal is
    // ignored and the main thread is named "main".
    const std::string proc = "/proc/" + std::to_string(app_.pid());
    for (const char* fd : {"/fd/1", "/fd/2"})
        EXPECT_EQ(std::filesystem::read_symlink(proc + fd).string(), "/dev/null") << fd;
    std::ifstream status(proc + "/status");
    std::string line;
    unsigned long long ignored = 0;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1)));
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "main");
}

// The message line names the failure's kind, then what was tried: the Wayland and X11 displays
// from the environment, or only those that GDK_BACKEND names.
TEST_F(PelmarPosTest, NoDisplayIsTheFatalStartUpError) {
    struct Case {
        const char* display;  // nullptr: unset; "" : the test's X server
        const char* wayland_display;
        const char* gdk_backend;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr,
         "display: cannot open a display (WAYLAND_DISPLAY not set, DISPLAY not set)"},
        {":9999", nullptr, nullptr,
         "display: cannot open a display (WAYLAND_DISPLAY not set, DISPLAY=\":9999\")"},
        {nullptr, "pelmar-no-compositor", nullptr,
         "display: cannot open a display (WAYLAND_DISPLAY=\"pelmar-no-compositor\", DISPLAY not "
         "set)"},
        {":9999", "pelmar-no-compositor", "x11",
         "display: cannot open a display (GDK_BACKEND=\"x11\": DISPLAY=\":9999\")"},
        {"", "pelmar-no-compositor", "wayland",
         "display: cannot open a display (GDK_BACKEND=\"wayland\": "
         "WAYLAND_DISPLAY=\"pelmar-no-compositor\")"},
        {":9999", nullptr, "x11,wayland",
         "display: cannot open a display (GDK_BACKEND=\"x11,wayland\": DISPLAY=\":9999\", "
         "WAYLAND_DISPLAY not set)"},
    };
    const std::string display = getenv("DISPLAY");
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr)
            unsetenv(name);
        else
            setenv(name, value, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        set("DISPLAY", c.display == nullptr || *c.display != '\0' ? c.display : display.c_str());
        set("WAYLAND_DISPLAY", c.wayland_display);
        set("GDK_BACKEND", c.gdk_backend);
        start_host();
        set("DISPLAY", display.c_str());
        set("WAYLAND_DISPLAY", nullptr);
        set("GDK_BACKEND", nullptr);
        const auto status = app_.wait_for(30s);
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), SIGABRT);
        const std::string text = host_stderr();
        const std::size_t at =
            text.find(std::string("Error al iniciar Pelmar POS: ") + c.line + "\n");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
        EXPECT_FALSE(watcher_->has_item());
    }
}

// The host's worker threads cannot all be started (the user may run no more processes): the
// failure reaches the entry as an exception and is the fatal start-up error, whether no worker
// started or some had started and must be stopped again. The host runs as a user id of its own,
// so the limit counts its threads only; besides the main thread, the script engine starts one of
// its own while its library loads.
TEST_F(PelmarPosTest, WorkerThreadsThatCannotStartAreTheFatalStartUpError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as a user id of its own";
    const std::string user = std::to_string(2000000000 + getpid() % 100000000);
    for (const int limit : {2, 3}) {
        SCOPED_TRACE("threads allowed: " + std::to_string(limit));
        start_host({}, PELMAR_POS_PATH,
                   {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "prlimit",
                    "--nproc=" + std::to_string(limit)});
        const auto status = app_.wait_for(30s);
        ASSERT_TRUE(status.has_value()) << "the host did not end\n" << host_stderr();
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status << "\n" << host_stderr();
        EXPECT_EQ(WTERMSIG(*status), SIGABRT);
        const std::string text = host_stderr();
        const std::size_t at = text.find("Error al iniciar Pelmar POS: exception: ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
        EXPECT_FALSE(watcher_->has_item());
    }
}

}  // namespace
