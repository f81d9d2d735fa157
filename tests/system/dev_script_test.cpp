// scripts/dev, which `make dev` runs: the real web dev server on 127.0.0.1:1420 and a stand-in host
// (a small script). The host starts only once the dev server answers, the dev server stops when the
// host ends, and nothing starts when the port is already taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/shell.hpp"

namespace {

namespace fs = std::filesystem;
using pelmar::test::run_shell;
using pelmar::test::shell_quote;

constexpr std::uint16_t DEV_PORT = 1420;

bool dev_port_answers() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DEV_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DevScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelmar-dev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        if (dev_port_answers()) GTEST_SKIP() << "127.0.0.1:1420 is in use by something else";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A stand-in host: fetches the entry document from the dev server, then ends with status 7.
    fs::path write_host() {
        const fs::path host = dir_ / "host";
        std::ofstream(host)
            << "#!/bin/sh\ncurl -s --max-time 20 http://127.0.0.1:1420/index.html > "
            << shell_quote((dir_ / "page.html").string()) << "\nexit 7\n";
        fs::permissions(host, fs::perms::owner_all);
        return host;
    }

    // Runs scripts/dev with its output in a file, so no pipe keeps the run alive.
    int run_dev(const fs::path& host) {
        const std::string line = "bash " + shell_quote(PELMAR_SOURCE_DIR "/scripts/dev") + " " +
                                 shell_quote(host.string()) + " > " +
                                 shell_quote((dir_ / "dev.log").string()) + " 2>&1; echo $?";
        return std::stoi(run_shell(line).out);
    }

    fs::path dir_;
};

TEST_F(DevScriptTest, HostSeesTheDevServerAndTheServerEndsWithTheHost) {
    const int status = run_dev(write_host());
    EXPECT_EQ(status, 7) << read_file(dir_ / "dev.log");
    // The page came from the dev server: its entry document loads the sources, not a build.
    const std::string page = read_file(dir_ / "page.html");
    EXPECT_NE(page.find("/src/main.tsx"), std::string::npos) << page;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dev_port_answers() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(dev_port_answers()) << "the dev server outlived the host";
}

TEST_F(DevScriptTest, NothingStartsWhenThePortIsTaken) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DEV_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        close(listener);
        GTEST_SKIP() << "cannot take 127.0.0.1:1420 for the test";
    }
    const int status = run_dev(write_host());
    close(listener);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 7) << "the host ran against a server that is not the page's";
    EXPECT_FALSE(fs::exists(dir_ / "page.html"));
    EXPECT_NE(read_file(dir_ / "dev.log").find("already in use"), std::string::npos)
        << read_file(dir_ / "dev.log");
}

}  // namespace
