// The developer CLI as a real process: one JSON line per run, the dispatcher's messages byte for
// byte, and a signature that the openssl command agrees with.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/shell.hpp"

namespace {

using pelmar::test::ProcessRun;

ProcessRun run(const std::string& line) {
    return pelmar::test::run_shell(line + " 2>/dev/null");
}

std::string hostcall(const std::string& args) { return std::string("'") + HOSTCALL_PATH + "' " + args; }

TEST(Hostcall, PrintsOneJsonLineWithTheDispatcherMessages) {
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"Print_thermal_text", R"({"ok":false,"error":"command Print_thermal_text not found"})"},
        {"''", R"({"ok":false,"error":"command  not found"})"},
        {"print_thermal_text", R"({"ok":false,"error":"command print_thermal_text missing required key receiptText"})"},
        {R"(print_thermal_text '{"receiptText":"x"}')",
         R"({"ok":false,"error":"command print_thermal_text missing required key printerName"})"},
        {R"(download_and_print_pdf '{"pdfUrl":null}')",
         R"({"ok":false,"error":"invalid type: null, expected a string"})"},
        {R"(download_and_print_pdf '{"pdfUrl":"https://x","printerName":5}')",
         R"({"ok":false,"error":"invalid type: integer `5`, expected a string"})"},
        {R"(print_thermal_text '{"receiptText":1.5}')",
         R"({"ok":false,"error":"invalid type: floating point `1.5`, expected a string"})"},
        {R"(print_thermal_text '{"receiptText":true}')",
         R"({"ok":false,"error":"invalid type: boolean `true`, expected a string"})"},
        {R"(print_thermal_text '{"receiptText":{}}')",
         R"({"ok":false,"error":"invalid type: map, expected a string"})"},
        {R"(print_thermal_text '{"receiptText":[]}')",
         R"({"ok":false,"error":"invalid type: sequence, expected a string"})"},
    };
    for (const auto& c : cases) {
        const ProcessRun r = run(hostcall(c.args));
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.line + "\n") << c.args;
    }
}

TEST(Hostcall, UsageErrorsExitWithTwo) {
    for (const std::string args : {"", "obtener_firma_secreta '{bad'", "obtener_firma_secreta '[1]'",
                                   "a b c", "--no-such-option x"}) {
        const ProcessRun r = run(hostcall(args));
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST(Hostcall, SignatureAgreesWithOpensslDgst) {
    std::ifstream key_file(std::string(PELMAR_BINARY_DIR) + "/dev-signature-key.txt");
    std::string key;
    if (!(key_file >> key)) GTEST_SKIP() << "the build was configured with its own APP_SIGNATURE_KEY";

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
    const ProcessRun dgst = run("printf '%s' '" + message + "' | openssl dgst -sha256 -hmac '" + key +
                         "' | sed 's/.*= //'");
    EXPECT_EQ(dgst.out, value[0].get<std::string>() + "\n");
}

}  // namespace
