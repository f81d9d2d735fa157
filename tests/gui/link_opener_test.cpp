// The adapter's default link opener: the address goes to the desktop's default handler for its
// scheme as one argument, never through a shell. The handler here is a recording script set as
// the user's default for https and mailto, so no browser starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/app_options.hpp"
#include "gui/gui_support.hpp"
#include "platform/desktop_app.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LinkOpenerTest, DefaultHandlerGetsTheAddressAsOneArgument) {
    pelmar::test::ScratchHome scratch;
    pelmar::test::XServer xserver;
    pelmar::test::SessionBus bus(scratch.root());

    const auto root = scratch.root();
    const auto record = root / "opened.txt";
    const auto marker = root / "shell-ran";
    const auto script = root / "recorder.sh";
    {
        std::ofstream out(script);
        // The script writes the argument count and then each argument on its own line to a
        // temporary file, then renames it, so the record appears only once it is complete and the
        // wait below never reads half of it.
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp'\nmv '"
            << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    // Without the execute bit the desktop entry's Exec line could not start the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root / "data/applications");
    {
        std::ofstream out(root / "data/applications/pelmar-test-recorder.desktop");
        // %u hands the handler a single address, so the recorder should see exactly one argument.
        out << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    }
    {
        std::ofstream out(root / "config/mimeapps.list");
        out << "[Default Applications]\nx-scheme-handler/https=pelmar-test-recorder.desktop\n"
               "x-scheme-handler/mailto=pelmar-test-recorder.desktop\n";
    }

    pelmar::platform::AppOptions options =
        pelmar::test::app_options("opener", "about:blank", "chile.pelmar.pos.test");
    options.window.visible = false;
    auto app = pelmar::platform::DesktopApp::build(std::move(options), {});
    ASSERT_TRUE(app.ok()) << app.error();

    // Quotes, $(...), backticks, & and ; would run touch, run id or split the command if a shell
    // saw this address; passed whole, it stays one argument.
    const std::string url =
        "https://wa.me/56912345678?text=hola%20'$(touch%20" + marker.string() + ")'&x=`id`;y";
    app.value()->open_uri(url);
    // The handler is a separate process, so the loop keeps turning until its record appears.
    ASSERT_TRUE(pelmar::test::wait_until([&] {
        app.value()->iterate(false);
        return std::filesystem::exists(record);
    }));
    // "1" is the argument count the script printed, and the address must come back byte for byte.
    EXPECT_EQ(read_file(record), "1\n" + url + "\n");
    // An absent marker shows that no shell expanded the $(touch ...) part.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
