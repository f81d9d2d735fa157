// The Debian package: cpack builds it from the build tree; it installs the executable, the desktop
// entry and every icon file of the packaging record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/gui_support.hpp"

namespace {

TEST(PackageTest, DebianPackageHoldsTheExecutableDesktopEntryAndIcons) {
    pelmar::test::ScratchHome scratch;
    const std::filesystem::path out = scratch.root() / "package";
    // Starting at -1 makes the assertion fail if run_capture never sets the status.
    int status = -1;
    pelmar::test::run_capture(
        {"cpack", "--config", std::string(PELMAR_BINARY_DIR) + "/CPackConfig.cmake", "-G", "DEB",
         "-B", out.string()},
        &status);
    ASSERT_EQ(status, 0);
    // The file name follows package name, version and architecture; a version or architecture
    // change must change this name too.
    const std::filesystem::path deb = out / "pelmar-pos_1.0.1_amd64.deb";
    ASSERT_TRUE(std::filesystem::exists(deb));

    // dpkg-deb -c lists one archive entry per line with the path last, so matching path plus
    // newline keeps a longer path that begins with the same text from counting.
    const std::string files = pelmar::test::run_capture({"dpkg-deb", "-c", deb.string()});
    for (const char* path :
         {"./usr/bin/pelmar-pos", "./usr/share/applications/chile.pelmar.pos.desktop",
          "./usr/share/icons/hicolor/32x32/apps/chile.pelmar.pos.png",
          "./usr/share/icons/hicolor/128x128/apps/chile.pelmar.pos.png",
          "./usr/share/icons/hicolor/256x256/apps/chile.pelmar.pos.png",
          "./usr/share/pelmar-pos/icons/icon.icns", "./usr/share/pelmar-pos/icons/icon.ico",
          "./usr/share/pelmar-pos/icons/tray_template.png"})
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;

    // dpkg-deb -f prints the control fields; the webkit library name only has to appear somewhere
    // in them.
    const std::string control = pelmar::test::run_capture({"dpkg-deb", "-f", deb.string()});
    EXPECT_NE(control.find("Package: pelmar-pos\n"), std::string::npos) << control;
    EXPECT_NE(control.find("Version: 1.0.1\n"), std::string::npos) << control;
    EXPECT_NE(control.find("libwebkit2gtk-4.1-0"), std::string::npos) << control;

    const std::filesystem::path unpacked = scratch.root() / "root";
    // The package is unpacked so the installed desktop entry and executable can be read as files.
    pelmar::test::run_capture({"dpkg-deb", "-x", deb.string(), unpacked.string()}, &status);
    ASSERT_EQ(status, 0);
    const std::string entry = pelmar::test::run_capture(
        {"cat", (unpacked / "usr/share/applications/chile.pelmar.pos.desktop").string()});
    // The surrounding newlines require whole lines, so for example "Exec=pelmar-pos %u" would not
    // match.
    EXPECT_NE(entry.find("\nName=Pelmar POS\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=pelmar-pos\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=chile.pelmar.pos\n"), std::string::npos) << entry;
    // The shipped executable is stripped.
    const std::string kind =
        pelmar::test::run_capture({"file", (unpacked / "usr/bin/pelmar-pos").string()});
    // An unstripped binary reads ", not stripped", which does not contain ", stripped", so only a
    // stripped one passes.
    EXPECT_NE(kind.find(", stripped"), std::string::npos) << kind;
}

}  // namespace
