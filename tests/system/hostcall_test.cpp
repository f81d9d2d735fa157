// The developer CLI as a real process: one JSON line per run, its usage errors, arguments from
// standard input, and a signature that the openssl command agrees with.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "main/build_settings.hpp"
#include "support/shell.hpp"
#include "support/stub_programs.hpp"

namespace {

using pelmar::test::ProcessRun;

ProcessRun run(const std::string& line) { return pelmar::test::run_shell(line + " 2>/dev/null"); }

std::string hostcall(const std::string& args) {
    return std::string("'") + HOSTCALL_PATH + "' " + args;
}

// The dispatcher's rules are tested in process; these rows only show that the command line
// reaches them: the name as given (even empty), no ARGS_JSON as an empty object, and the keys
// read in order.
TEST(Hostcall, PrintsOneJsonLineWithTheDispatcherAnswer) {
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"Print_thermal_text", R"({"ok":false,"error":"command Print_thermal_text not found"})"},
        {"''", R"({"ok":false,"error":"command  not found"})"},
        {"print_thermal_text",
         R"({"ok":false,"error":"command print_thermal_text missing required key receiptText"})"},
        {R"(download_and_print_pdf '{"pdfUrl":"https://x","printerName":5}')",
         R"({"ok":false,"error":"invalid type: integer `5`, expected a string"})"},
    };
    for (const auto& c : cases) {
        const ProcessRun r = run(hostcall(c.args));
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.line + "\n") << c.args;
    }
}

TEST(Hostcall, UsageErrorsExitWithTwo) {
    for (const std::string args :
         {"", "obtener_firma_secreta '{bad'", "obtener_firma_secreta '[1]'", "a b c",
          "--no-such-option x", "obtener_firma_secreta - </dev/null"}) {
        const ProcessRun r = run(hostcall(args));
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST(Hostcall, SignatureAgreesWithOpensslDgst) {
    // The key compiled into this build, whether given or generated.
    const std::string key(pelmar::build_settings::APP_SIGNATURE_KEY);

    const ProcessRun r = run(hostcall("obtener_firma_secreta '{\"ignored\":true}'"));
    ASSERT_EQ(r.status, 0);
    const auto line = nlohmann::json::parse(r.out);
    ASSERT_EQ(line["ok"], true);
    const auto& value = line["value"];
    ASSERT_TRUE(value.is_array());
    ASSERT_EQ(value.size(), 2u);
    ASSERT_TRUE(value[0].is_string());
    ASSERT_TRUE(value[1].is_number_unsigned());

    const std::string message = key + ":" + std::to_string(value[1].get<std::uint64_t>());
    const ProcessRun dgst = run("printf '%s' '" + message + "' | openssl dgst -sha256 -hmac '" +
                                key + "' | sed 's/.*= //'");
    EXPECT_EQ(dgst.out, value[0].get<std::string>() + "\n");
}

// `hostcall COMMAND -` reads ARGS_JSON from standard input: a receipt at the 256 KiB limit is more
// than one command-line argument may hold. Its last character is a lone surrogate escape, which
// reads as the three bytes of U+FFFD, so one more byte before it crosses the limit.
TEST(Hostcall, ArgumentsFromStandardInput) {
    using pelmar::test::shell_quote;
    using pelmar::test::TempDir;
    TempDir bin("pelmar-hostcall-bin");
    TempDir tmp("pelmar-hostcall-tmp");
    TempDir work("pelmar-hostcall-work");
    const std::string printed = work.path() + "/printed";
    pelmar::test::write_stub(
        bin.path(), "lp",
        "for last; do :; done\n/bin/cat \"$last\" > " + shell_quote(printed) + "\n");
    const struct {
        std::size_t filler;
        std::string line;
    } cases[] = {
        {262141, R"({"ok":true,"value":"Comprobante enviado correctamente a la impresora"})"},
        {262142,
         R"({"ok":false,"error":"El contenido del ticket está vacío o excede el límite de 256KB"})"},
    };
    for (const auto& c : cases) {
        ::unlink(printed.c_str());
        const std::string args_file = work.path() + "/args.json";
        pelmar::test::write_file(args_file, R"({"printerName":"Caja","receiptText":")" +
                                                std::string(c.filler, 'x') + R"(\ud83d"})");
        const ProcessRun r = run("PATH=" + shell_quote(pelmar::test::path_with(bin.path())) +
                                 " TMPDIR=" + shell_quote(tmp.path()) + " " +
                                 hostcall("print_thermal_text - < " + shell_quote(args_file)));
        EXPECT_EQ(r.status, 0) << c.filler;
        EXPECT_EQ(r.out, c.line + "\n") << c.filler;
        if (c.filler == 262141)
            EXPECT_EQ(pelmar::test::read_file(printed), std::string(c.filler, 'x') + "\uFFFD");
        else
            EXPECT_FALSE(pelmar::test::file_exists(printed));
    }
}

}  // namespace
