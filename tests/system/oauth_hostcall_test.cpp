// `hostcall iniciar_oauth_loopback` as a real process, answered by real HTTP clients: curl relaying
// the redirect by hand, and a headless Chromium running the relay page's script.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process started without a shell, its stdout on a pipe, in a process group of its own.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv, bool quiet_stderr = true) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (quiet_stderr)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        out_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);  // the group this test started
            // Reap the child and, with this process as subreaper, the group's orphans.
            while (::waitpid(-pid_, nullptr, 0) > 0) {
            }
        }
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }

    // Reads stdout until it closes or `limit` runs out.
    std::string output(std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return text;
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Exit status once the process has ended on its own; -1 if it had to be killed after 20 s.
    int wait() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor kills it
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Socket inodes that process `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The port on 127.0.0.1 on which `pid` listens, from /proc/net/tcp.
std::optional<std::uint16_t> listening_port(pid_t pid) {
    const std::set<std::string> inodes = socket_inodes(pid);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
        if (!local.starts_with("0100007F:")) continue;           // 127.0.0.1
        return static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    }
    return std::nullopt;
}

std::uint16_t wait_for_listening_port(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto port = listening_port(pid)) return *port;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "hostcall never listened on 127.0.0.1";
    return 0;
}

TEST(OAuthHostcall, AnswersARedirectRelayedByCurl) {
    Child hostcall({HOSTCALL_PATH, "iniciar_oauth_loopback", R"({"unused":"x"})"});
    ASSERT_GT(hostcall.pid(), 0);
    const std::uint16_t port = wait_for_listening_port(hostcall.pid());
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The browser's view of the redirect: the relay page, sized by its Content-Length.
    Child page({"curl", "-s", "-i", "http://localhost:" + std::to_string(port) + "/?code=abc"});
    const std::string relay = page.output(20s);
    EXPECT_EQ(page.wait(), 0);
    EXPECT_TRUE(relay.starts_with("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  std::to_string(154 + std::to_string(port).size()) + "\r\n\r\n"))
        << relay;
    EXPECT_NE(relay.find("fetch(\"http://localhost:" + std::to_string(port) + "/cb\""),
              std::string::npos);

    // The relay script's request, sent by hand: no answer (curl: empty reply), the value goes on.
    Child relay_request(
        {"curl", "-s", "-H", "Full-Url: " + base + "/?code=4%2F0A%2Bx&state=st", base + "/cb"});
    relay_request.output(20s);
    EXPECT_EQ(relay_request.wait(), 52);  // curl: empty reply from server

    EXPECT_EQ(hostcall.output(20s), "{\"ok\":true,\"value\":\"4/0A+x\"}\n");
    EXPECT_EQ(hostcall.wait(), 0);
}

bool chromium_present() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

TEST(OAuthHostcall, AHeadlessBrowserRelaysTheFragmentThroughThePage) {
    if (!chromium_present()) GTEST_SKIP() << "chromium is not installed";
    // The browser's helper processes become this process's children when the browser ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Child hostcall({HOSTCALL_PATH, "iniciar_oauth_loopback"});
    ASSERT_GT(hostcall.pid(), 0);
    const std::uint16_t port = wait_for_listening_port(hostcall.pid());
    ASSERT_NE(port, 0);

    char profile_template[] = "/tmp/pelmar-oauth-chromium-XXXXXX";
    ASSERT_NE(::mkdtemp(profile_template), nullptr);
    const std::string profile = profile_template;
    {
        // The fragment never reaches the receiver in the request: only the page's script sees it.
        Child browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                       "--no-first-run", "--user-data-dir=" + profile,
                       "http://127.0.0.1:" + std::to_string(port) +
                           "/?state=s#access_token=no&token=fr+ag%21"});
        ASSERT_GT(browser.pid(), 0);
        EXPECT_EQ(hostcall.output(60s), "{\"ok\":true,\"value\":\"fr+ag%21\"}\n");
    }  // the browser's process group ends here
    EXPECT_EQ(hostcall.wait(), 0);
    std::filesystem::remove_all(profile);
}

}  // namespace
