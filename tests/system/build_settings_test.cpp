// The build settings as configure writes them: the app signature key compiled in, and the
// development key file that stands for it only while no key is given.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/shell.hpp"
#include "support/stub_programs.hpp"

namespace {

using pelmar::test::file_exists;
using pelmar::test::read_file;
using pelmar::test::shell_quote;
using pelmar::test::TempDir;

// A scratch project that holds only the settings fragment and its header template.
class Configure : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string cmake_dir = std::string(PELMAR_SOURCE_DIR) + "/cmake";
        ASSERT_EQ(::mkdir((project_ / "cmake").c_str(), 0755), 0);
        for (const char* name : {"settings.cmake", "build_settings.hpp.in"})
            pelmar::test::write_file(project_.path() + "/cmake/" + name,
                                     read_file(cmake_dir + "/" + name));
        pelmar::test::write_file(project_ / "CMakeLists.txt",
                                 "cmake_minimum_required(VERSION 3.25)\n"
                                 "project(settings_probe NONE)\n"
                                 "include(cmake/settings.cmake)\n");
    }

    // Runs configure with `options`; true when it succeeded.
    bool configure(const std::string& options) {
        const auto run = pelmar::test::run_shell("cmake -S " + shell_quote(project_.path()) +
                                                 " -B " + shell_quote(build_path()) + " -G Ninja " +
                                                 options + " >/dev/null 2>&1; echo $?");
        return run.out == "0\n";
    }

    std::string build_path() const { return project_ / "build"; }
    std::string key_file() const { return project_ / "build/dev-signature-key.txt"; }

    // The key the generated header compiles in.
    std::string compiled_key() const {
        const std::string header = read_file(project_ / "build/generated/main/build_settings.hpp");
        std::smatch match;
        if (!std::regex_search(header, match, std::regex(R"re(APP_SIGNATURE_KEY = "([^"]*)")re")))
            return "";
        return match[1];
    }

    TempDir project_{"pelmar-settings"};
};

TEST_F(Configure, DevelopmentKeyIsCompiledInAndAGivenKeyRemovesIt) {
    const std::string given(64, 'b');

    ASSERT_TRUE(configure(""));
    ASSERT_TRUE(file_exists(key_file()));
    const std::string development = read_file(key_file());
    EXPECT_TRUE(std::regex_match(development, std::regex("[0-9a-f]{64}"))) << development;
    EXPECT_EQ(compiled_key(), development);

    ASSERT_TRUE(configure("-DAPP_SIGNATURE_KEY=" + given));
    EXPECT_EQ(compiled_key(), given);
    EXPECT_FALSE(file_exists(key_file())) << "a stale development key stays beside a given one";

    // Back to no key: a fresh development key is made and compiled in.
    ASSERT_TRUE(configure("-DAPP_SIGNATURE_KEY="));
    ASSERT_TRUE(file_exists(key_file()));
    EXPECT_EQ(compiled_key(), read_file(key_file()));
    EXPECT_NE(compiled_key(), given);
}

// A refused key changes nothing: the development key stays in place.
TEST_F(Configure, AMalformedKeyIsRefused) {
    ASSERT_TRUE(configure(""));
    const std::string development = read_file(key_file());
    for (const std::string& key : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                   std::string(63, 'a') + "g"}) {
        EXPECT_FALSE(configure("-DAPP_SIGNATURE_KEY=" + key)) << key;
        EXPECT_EQ(read_file(key_file()), development) << key;
    }
}

}  // namespace
