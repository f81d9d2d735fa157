// The printer-name rule, the printer-name check, white-space trimming and the lpstat line rules.
#include <gtest/gtest.h>

#include "printer/spooler.hpp"

namespace {

using namespace pelmar::printer;

std::string repeat(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

struct NameCase {
    std::string name;
    bool valid;
    const char* why;
};

TEST(PrinterNameRule, Table) {
    const NameCase cases[] = {
        {"EPSON_TM-T20III", true, "letters, digits, underscore, hyphen"},
        {"Caja 1", true, "inner space"},
        {"HP:LaserJet.2", true, "colon and full stop"},
        {"Impresora Predeterminada", true, "the default name passes the rule too"},
        {"Ñandú Térmica", true, "accented letters"},
        {"打印机", true, "Han letters are Alphabetic"},
        {"Принтер", true, "Cyrillic"},
        {"١٢٣", true, "Arabic-Indic digits (Nd)"},
        {"Ⅻ", true, "Roman numeral (Nl)"},
        {"½²", true, "vulgar fraction and superscript (No)"},
        {repeat("a", 128), true, "128 bytes"},
        {repeat("a", 129), false, "129 bytes"},
        {repeat("ñ", 64), true, "64 two-byte letters = 128 bytes"},
        {repeat("ñ", 65), false, "65 two-byte letters = 130 bytes"},
        {repeat("a", 127) + "ñ", false, "129 bytes ending in a two-byte letter"},
        {"", false, "empty"},
        {"a/b", false, "slash"},
        {"a@b", false, "at sign"},
        {"a#b", false, "number sign"},
        {"a\"b", false, "double quote"},
        {"a'b", false, "single quote"},
        {"a,b", false, "comma"},
        {"a+b", false, "plus"},
        {"a\tb", false, "tab inside"},
        {"a\u00A0b", false, "no-break space inside"},
        {"a\u3000b", false, "ideographic space inside"},
        {"a\x01"
         "b",
         false, "control character"},
        {"e\u0301", false, "combining mark is not alphanumeric"},
        {"\u200BCaja", false, "zero-width space is neither white space nor alphanumeric"},
        {"🖨", false, "symbol"},
        {" Caja", true, "U+0020 passes the rule anywhere (trimming is the check's job)"},
        {"a\xFF"
         "b",
         false, "invalid UTF-8"},
        {"\xC3", false, "truncated UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_printer_name(c.name), c.valid) << c.why << ": \"" << c.name << "\"";
}

struct CheckCase {
    std::string argument;
    std::optional<std::string> accepted;  // the trimmed name, or nullopt for the name message
    const char* why;
};

TEST(PrinterNameCheck, Table) {
    const CheckCase cases[] = {
        {"Caja", "Caja", "plain"},
        {"  Caja  ", "Caja", "spaces around are trimmed"},
        {"\tCaja 1\r\n", "Caja 1", "ASCII white space around, inner space kept"},
        {"\u3000Caja\u2029", "Caja", "Unicode white space around"},
        {"\u0085\u00A0Caja\u202F\u205F", "Caja", "NEL, NBSP, NNBSP, MMSP around"},
        {"Impresora Predeterminada", "Impresora Predeterminada", "default name"},
        {" Impresora Predeterminada\t", "Impresora Predeterminada", "default name trimmed"},
        {"impresora predeterminada", "impresora predeterminada", "another case: an ordinary name"},
        {std::string(" ").append(repeat("a", 128)).append(" "), repeat("a", 128),
         "length counts after trimming"},
        {"", std::nullopt, "empty"},
        {"   ", std::nullopt, "spaces only"},
        {"\t\n\u3000", std::nullopt, "white space only"},
        {"a/b", std::nullopt, "slash"},
        {" a@b ", std::nullopt, "at sign"},
        {repeat("a", 129), std::nullopt, "too long"},
        {"Caja\xFF", std::nullopt, "invalid UTF-8"},
    };
    for (const auto& c : cases) {
        auto result = check_printer_name(c.argument);
        if (c.accepted) {
            ASSERT_TRUE(result) << c.why;
            EXPECT_EQ(result.value(), *c.accepted) << c.why;
        } else {
            ASSERT_FALSE(result) << c.why;
            EXPECT_EQ(result.error(), "Nombre de impresora con caracteres no permitidos") << c.why;
        }
    }
}

TEST(PrinterNameCheck, DefaultNameConstant) {
    EXPECT_EQ(DEFAULT_PRINTER_NAME, "Impresora Predeterminada");
    EXPECT_EQ(DEFAULT_PRINTER_NAME.size(), 24u);
}

struct LpstatCase {
    std::string output;
    std::vector<std::string> names;
    const char* why;
};

TEST(LpstatLines, Table) {
    const LpstatCase cases[] = {
        {"", {}, "nothing"},
        {"Caja accepting requests since Mon\r\nCocina accepting requests\n\n   \n",
         {"Caja", "Cocina"},
         "CRLF, a second line, an empty line, a line of spaces"},
        {"\tTabulada accepting\n", {"Tabulada"}, "leading tab"},
        {"Ultima sin salto", {"Ultima"}, "last line without line feed"},
        {"a\rb c\n", {"a"}, "a lone carriage return is white space inside the line"},
        {"dup x\ndup y\n", {"dup", "dup"}, "duplicates kept, order kept"},
        {"Zeta x\nAlfa y\n", {"Zeta", "Alfa"}, "not sorted"},
        {"\u00A0\u3000Ancha\u2003x\n", {"Ancha"}, "Unicode white space splits and trims"},
        {"\xFF"
         "mala x\n",
         {"\uFFFDmala"},
         "invalid UTF-8 becomes U+FFFD"},
        {"a/b@c accepting\n", {"a/b@c"}, "listed names are not checked by the rule"},
        {"\n\n\n", {}, "only line feeds"},
        {"\r\n", {}, "only CRLF"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_lpstat_names(c.output), c.names) << c.why;
}

TEST(TrimWhiteSpace, KeepsInnerWhiteSpace) {
    EXPECT_EQ(trim_white_space("  a \t b  ").value(), "a \t b");
    EXPECT_EQ(trim_white_space("\u1680x\u180E").value(), "x\u180E");  // U+180E is not White_Space
    EXPECT_EQ(trim_white_space("").value(), "");
    EXPECT_FALSE(trim_white_space("a\x80"));
}

}  // namespace
