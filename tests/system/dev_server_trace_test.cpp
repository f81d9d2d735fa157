// The built pelmar-pos executable: a release build carries no trace of the development server, so
// it cannot load the page from it or let it use the bridge; a development build does carry it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "main/app_config.hpp"

namespace {

std::string executable_bytes() {
    std::ifstream in(PELMAR_POS_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DevServerTraceTest, ExecutableNamesTheDevelopmentServerOnlyInADevelopmentBuild) {
    const std::string bytes = executable_bytes();
    ASSERT_GT(bytes.size(), 100000u);
    // The one page origin every build carries.
    EXPECT_NE(bytes.find("pelmar://localhost"), std::string::npos);
    EXPECT_EQ(bytes.find("127.0.0.1:1420") != std::string::npos,
              pelmar::PAGE_FROM_DEVELOPMENT_SERVER);
    EXPECT_EQ(bytes.find("localhost:1420"), std::string::npos);
}

}  // namespace
