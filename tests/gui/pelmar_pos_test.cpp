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
#include "main/app_config.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::test::Child;

constexpr const char* WINDOW_TITLE = "Pelmar POS";

constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A stand-in for the desktop's StatusNotifier watcher, answering on the test's main context.
class FakeWatcher {
  public:
    explicit FakeWatcher(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) throw std::runtime_error(error->message);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
        registration_ =
            g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }
    ~FakeWatcher() {
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // Serves the bus until `done` holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    void pump_for(std::chrono::milliseconds duration) {
        pump_until([] { return false; }, duration);
    }

    bool has_item() const { return !item_bus_.empty(); }

    GVariant* call(const std::string& path, const char* interface, const char* method,
                   GVariant* args, bool report_errors = true) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, item_bus_.c_str(), path.c_str(), interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) {
            if (report_errors) ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    GVariant* item_property(const char* name) {
        GVariant* reply = call(item_path_, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr) return nullptr;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        g_variant_unref(reply);
        return boxed;
    }

    std::string item_path() const { return item_path_; }

  private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            if (service[0] == '/') {
                self->item_bus_ = sender;
                self->item_path_ = service;
            } else {
                self->item_bus_ = service;
                self->item_path_ = "/StatusNotifierItem";
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        if (!self->item_bus_.empty())
            g_variant_builder_add(&builder, "s", (self->item_bus_ + self->item_path_).c_str());
        return g_variant_builder_end(&builder);
    }

    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    std::string item_bus_;
    std::string item_path_;
};

struct MenuRow {
    int id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;
    std::string icon_name;
    std::string shortcut;
};

std::vector<MenuRow> read_layout(FakeWatcher& watcher, const std::string& menu_path) {
    std::vector<MenuRow> rows;
    GVariant* reply = watcher.call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return rows;
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuRow row;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
        const gchar* text = nullptr;
        row.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
        if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
        if (g_variant_lookup(props, "toggle-type", "&s", &text)) row.toggle_type = text;
        if (g_variant_lookup(props, "icon-name", "&s", &text)) row.icon_name = text;
        if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", nullptr)) {
            row.shortcut = g_variant_print(shortcut, FALSE);
            g_variant_unref(shortcut);
        }
        gboolean flag = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &flag)) row.enabled = flag;
        if (g_variant_lookup(props, "visible", "b", &flag)) row.visible = flag;
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return rows;
}

class PelmarPosTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new pelmar::test::ScratchHome();
        xserver_ = new pelmar::test::XServer();
        bus_ = new pelmar::test::SessionBus(scratch_->root());
    }
    static void TearDownTestSuite() {
        delete bus_;
        delete xserver_;
        delete scratch_;
    }

    void SetUp() override { watcher_ = std::make_unique<FakeWatcher>(bus_->address()); }
    void TearDown() override {
        app_.kill_and_wait();
        // The X server drops a dead client's windows on its own time; the next test must not see
        // this one's window.
        EXPECT_TRUE(pelmar::test::wait_until([&] { return !window_visible(); }));
        watcher_.reset();
    }

    // Starts the host with its standard error in a file; `closed` lists descriptors it starts
    // without.
    void start_host(std::vector<int> closed = {}) {
        stderr_path_ = scratch_->root() / ("stderr-" + std::to_string(++starts_) + ".txt");
        const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        app_ = Child({PELMAR_POS_PATH}, -1, err, std::move(closed));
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

    int menu_id(const std::vector<MenuRow>& rows, const std::string& label) {
        for (const auto& row : rows)
            if (row.label == label) return row.id;
        ADD_FAILURE() << "no menu row " << label;
        return -1;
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

    static inline pelmar::test::ScratchHome* scratch_ = nullptr;
    static inline pelmar::test::XServer* xserver_ = nullptr;
    static inline pelmar::test::SessionBus* bus_ = nullptr;
    std::unique_ptr<FakeWatcher> watcher_;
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

    click(path, menu_id(rows, "Ocultar en segundo plano"));
    EXPECT_TRUE(wait_visible(false));
    click(path, menu_id(rows, "Ocultar en segundo plano"));  // already hidden: stays hidden
    watcher_->pump_for(300ms);
    EXPECT_FALSE(window_visible());
    EXPECT_FALSE(app_.wait_for(0ms));

    click(path, menu_id(rows, "Abrir Pelmar POS"));
    EXPECT_TRUE(wait_visible(true));

    click(path, menu_id(rows, "Cerrar aplicación"), true);
    std::optional<int> status;
    ASSERT_TRUE(watcher_->pump_until([&] { return (status = app_.wait_for(0ms)).has_value(); }));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(PelmarPosTest, TrayIconCarriesTheCompiledGlyph) {
    start_host();
    ASSERT_TRUE(watcher_->pump_until([&] { return watcher_->has_item(); })) << host_stderr();
    GVariant* name = watcher_->item_property("IconName");
    GVariant* theme_path = watcher_->item_property("IconThemePath");
    GVariant* label = watcher_->item_property("XAyatanaLabel");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(theme_path, nullptr);
    const std::string file = std::string(g_variant_get_string(theme_path, nullptr)) + "/" +
                             g_variant_get_string(name, nullptr) + ".png";
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << file;
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 22);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 22);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 22; ++y)
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 88);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), pelmar::TRAY_ICON.begin()));
    g_object_unref(pixbuf);
    if (label != nullptr) {  // no title beside the icon
        EXPECT_STREQ(g_variant_get_string(label, nullptr), "");
        g_variant_unref(label);
    }
    g_variant_unref(name);
    g_variant_unref(theme_path);
}

TEST_F(PelmarPosTest, CloseRequestHidesAndMiddleClickBringsTheWindowBack) {
    start_host();
    ASSERT_TRUE(watcher_->pump_until([&] { return watcher_->has_item(); })) << host_stderr();
    ASSERT_TRUE(wait_visible(true));

    press("ctrl+w");
    EXPECT_TRUE(wait_visible(false));
    watcher_->pump_for(300ms);
    EXPECT_FALSE(app_.wait_for(0ms)) << "closing the window must not end the process";

    // A middle click on the icon (the secondary activation) brings the window back.
    GVariant* reply = watcher_->call(watcher_->item_path(), "org.kde.StatusNotifierItem",
                                     "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (reply != nullptr) g_variant_unref(reply);
    EXPECT_TRUE(wait_visible(true));

    // Copy and paste keys are left to the page; Ctrl+Q is the terminate request.
    press("ctrl+c");
    watcher_->pump_for(200ms);
    EXPECT_TRUE(window_visible());
    press("ctrl+q");
    std::optional<int> status;
    ASSERT_TRUE(watcher_->pump_until([&] { return (status = app_.wait_for(0ms)).has_value(); }));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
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

TEST_F(PelmarPosTest, NoDisplayIsTheFatalStartUpError) {
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    start_host();
    setenv("DISPLAY", display.c_str(), 1);
    const auto status = app_.wait_for(30s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
    const std::string text = host_stderr();
    const std::size_t at = text.find("Error al iniciar Pelmar POS: StartupError { kind: Display");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
    EXPECT_FALSE(watcher_->has_item());
}

}  // namespace
