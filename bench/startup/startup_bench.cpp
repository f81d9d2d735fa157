// Start-up benchmark: time from spawn to the page's first paint, and the resident memory of the
// whole process tree (the UI process and its web and network processes) after the page has
// loaded, for pelmar-pos against a bare WebKitGTK window showing the same page from disk.
// Usage: startup_bench PELMAR_POS BARE_WEBVIEW DIST_DIR [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The page's header band is painted in its brand colour: the first frame that shows it counts as
// the first paint.
bool header_painted(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 20, 10, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return g > r + 40 && b > r + 40 && g < 200;  // teal, neither white nor black
}

Window find_window(Display* display, Window root, const char* title) {
    Window parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(display, children[i], &name) &&
            name != nullptr) {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
        if (found == 0) found = find_window(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// RSS of `root` and every descendant.
long tree_rss_kib(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        children[parent].push_back(pid);
    }
    closedir(proc);
    long total = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        total += rss_kib(pid);
        for (pid_t child : children[pid]) todo.push_back(child);
    }
    return total;
}

struct Sample {
    double paint_ms = -1;
    long rss_kib = 0;
};

Sample measure(const std::vector<std::string>& argv) {
    Display* display = XOpenDisplay(nullptr);
    // Windows come and go while the tree is walked; their errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display);
    const auto start = Clock::now();
    pelmar::test::Child child(argv);
    Sample sample;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        const Window window = find_window(display, root, "Pelmar POS");
        if (window != 0 && header_painted(display, window)) {
            sample.paint_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    sample.rss_kib = tree_rss_kib(child.pid());
    child.kill_and_wait();
    XCloseDisplay(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // stray helpers end
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench PELMAR_POS BARE_WEBVIEW DIST_DIR [RUNS]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 1;
    pelmar::test::ScratchHome scratch;
    pelmar::test::XServer xserver;
    pelmar::test::SessionBus bus(scratch.root());

    std::vector<double> host_ms, bare_ms, host_rss, bare_rss;
    for (int i = 0; i < runs; ++i) {
        const Sample host = measure({argv[1]});
        const Sample bare = measure({argv[2], argv[3]});
        std::printf("run %d: pelmar-pos %.0f ms %ld KiB | bare %.0f ms %ld KiB\n", i + 1,
                    host.paint_ms, host.rss_kib, bare.paint_ms, bare.rss_kib);
        host_ms.push_back(host.paint_ms);
        bare_ms.push_back(bare.paint_ms);
        host_rss.push_back(static_cast<double>(host.rss_kib));
        bare_rss.push_back(static_cast<double>(bare.rss_kib));
    }
    const double t = median(host_ms) / median(bare_ms);
    const double m = median(host_rss) / median(bare_rss);
    std::printf("first paint: pelmar-pos %.0f ms, bare %.0f ms, ratio %.2f (goal <= 1.10)\n",
                median(host_ms), median(bare_ms), t);
    std::printf("RSS after load: pelmar-pos %.0f KiB, bare %.0f KiB, ratio %.2f (goal <= 1.05)\n",
                median(host_rss), median(bare_rss), m);
    return 0;
}
