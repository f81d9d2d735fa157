// The built pelmar-pos executable carries the hardening Debian gives its packages: it is a
// position-independent executable, its relocations are read-only after start-up with every symbol
// bound at load (full RELRO), its functions with arrays or address-taken locals check a stack
// canary, and the C library's string and formatting calls whose buffer sizes are known go through
// their checked (_chk) forms. Read from the executable itself with binutils' readelf.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/shell.hpp"

namespace {

using pelmar::test::run_shell;
using pelmar::test::shell_quote;

// readelf's answer for the executable, or a test failure.
std::string readelf(const std::string& options) {
    const auto run =
        run_shell("readelf -W " + options + " " + shell_quote(PELMAR_POS_PATH) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
}

// The flags readelf lists on the dynamic section's `tag` line (FLAGS or FLAGS_1).
std::set<std::string> dynamic_flags(const std::string& dynamic, const std::string& tag) {
    std::set<std::string> flags;
    const std::regex line("\\(" + tag + "\\)\\s+(?:Flags:)?([A-Z_ ]*)");
    std::smatch match;
    if (std::regex_search(dynamic, match, line)) {
        std::istringstream words(match[1].str());
        for (std::string word; words >> word;) flags.insert(word);
    }
    return flags;
}

// The names of the functions the executable imports, without their version suffixes.
std::set<std::string> imported_functions() {
    std::set<std::string> names;
    std::istringstream lines(readelf("--dyn-syms"));
    const std::regex undefined("\\bFUNC\\s+\\w+\\s+\\w+\\s+UND\\s+([^@\\s]+)");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, undefined)) names.insert(match[1].str());
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + " ";
    return text;
}

TEST(Hardening, IsAPositionIndependentExecutable) {
    EXPECT_NE(readelf("--file-header").find("DYN (Position-Independent Executable file)"),
              std::string::npos);
    const std::string dynamic = readelf("--dynamic");
    EXPECT_TRUE(dynamic_flags(dynamic, "FLAGS_1").count("PIE")) << dynamic;
}

TEST(Hardening, HasFullRelro) {
    EXPECT_NE(readelf("--program-headers").find("GNU_RELRO"), std::string::npos);
    const std::string dynamic = readelf("--dynamic");
    EXPECT_TRUE(dynamic_flags(dynamic, "FLAGS").count("BIND_NOW")) << dynamic;
    EXPECT_TRUE(dynamic_flags(dynamic, "FLAGS_1").count("NOW")) << dynamic;
}

TEST(Hardening, ChecksTheStackCanary) {
    const auto imported = imported_functions();
    EXPECT_TRUE(imported.count("__stack_chk_fail")) << listed(imported);
}

TEST(Hardening, CallsTheFortifiedFormsOfTheCLibrary) {
    if (!PELMAR_FORTIFIED) GTEST_SKIP() << "this build is not fortified (Debug or sanitizers)";
    std::set<std::string> fortified;
    for (const auto& name : imported_functions())
        if (std::regex_match(name, std::regex("__\\w+_chk"))) fortified.insert(name);
    EXPECT_FALSE(fortified.empty()) << listed(imported_functions());
}

}  // namespace
