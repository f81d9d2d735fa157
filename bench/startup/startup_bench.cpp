// Start-up benchmark: time from spawn to the page's first paint, and the resident memory of the
// whole process tree (the UI process and its web and network processes) after the page has
// loaded, for pelmar-pos against a bare WebKitGTK window showing the same page from disk and,
// when given, against WebKitGTK's MiniBrowser showing it over loopback HTTP.
// Usage: startup_bench PELMAR_POS BARE_WEBVIEW DIST_DIR [RUNS [MINIBROWSER SERVE_SCRIPT]]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The page's header band is painted in its brand colour (teal): the first frame that shows it
// counts as the first paint. A browser puts its toolbar above the page, so the band is looked for
// anywhere in a column near the window's left edge, as a run of teal rows; the run keeps a thin
// blue progress bar or focus ring from counting.
constexpr int PROBE_X = 20;
constexpr int PROBE_MAX_Y = 240;
constexpr int BAND_MIN_ROWS = 8;

bool is_brand_colour(unsigned long pixel) {
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return g > r + 40 && b > r + 40 && g < 200 && std::abs(g - b) < 40;
}

bool header_painted(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= PROBE_X)
        return false;
    const int rows = std::min(attributes.height, PROBE_MAX_Y);
    if (rows < BAND_MIN_ROWS) return false;
    XImage* image = XGetImage(display, window, PROBE_X, 0, 1, rows, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int run = 0;
    bool found = false;
    for (int y = 0; y < rows && !found; ++y) {
        run = is_brand_colour(XGetPixel(image, 0, y)) ? run + 1 : 0;
        found = run >= BAND_MIN_ROWS;
    }
    XDestroyImage(image);
    return found;
}

// The process that owns a window, as GTK records it in _NET_WM_PID; 0 when it is not set.
pid_t window_pid(Display* display, Window window, Atom net_wm_pid) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

// The viewable window of process `pid` (the window titles differ: MiniBrowser keeps its own).
Window find_window(Display* display, Window root, pid_t pid, Atom net_wm_pid) {
    Window parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable &&
            window_pid(display, children[i], net_wm_pid) == pid)
            found = children[i];
        if (found == 0) found = find_window(display, children[i], pid, net_wm_pid);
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
    double paint_ms = -1;  // below zero: no paint within the minute
    long rss_kib = 0;
};

Sample measure(const std::vector<std::string>& argv) {
    Display* display = XOpenDisplay(nullptr);
    // Windows come and go while the tree is walked; their errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display);
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const auto start = Clock::now();
    pelmar::test::Child child(argv);
    Sample sample;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        const Window window = find_window(display, root, child.pid(), net_wm_pid);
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

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> paint_ms, rss_kib;  // runs that painted
    int missed = 0;                         // runs that did not paint within the minute
};

void print_ratio(const Subject& host, const Subject& other) {
    if (host.paint_ms.empty() || other.paint_ms.empty()) {
        std::printf("pelmar-pos / %s: no ratio, a side never painted\n", other.name.c_str());
        return;
    }
    std::printf("pelmar-pos / %s: first paint %.2f (goal <= 1.10), RSS %.2f (goal <= 1.05)\n",
                other.name.c_str(), median(host.paint_ms) / median(other.paint_ms),
                median(host.rss_kib) / median(other.rss_kib));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5 && argc != 7) {
        std::fprintf(stderr,
                     "usage: startup_bench PELMAR_POS BARE_WEBVIEW DIST_DIR "
                     "[RUNS [MINIBROWSER SERVE_SCRIPT]]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 1;
    pelmar::test::ScratchHome scratch;
    pelmar::test::XServer xserver;
    pelmar::test::SessionBus bus(scratch.root());

    std::vector<Subject> subjects{{"pelmar-pos", {argv[1]}, {}, {}, 0},
                                  {"bare", {argv[2], argv[3]}, {}, {}, 0}};
    // MiniBrowser is given a URL, so the page is served from the root of a loopback origin,
    // where its absolute asset paths resolve. The server lives as long as the benchmark.
    pelmar::test::Child server;
    if (argc == 7) {
        const std::string port =
            pelmar::test::start_with_report(server, {"python3", argv[6], argv[3], "@FD@"}, "@FD@");
        if (port.empty()) {
            std::fprintf(stderr, "the page server did not start\n");
            return 1;
        }
        subjects.push_back({"MiniBrowser", {argv[5], "http://127.0.0.1:" + port + "/"}, {}, {}, 0});
    }

    for (int i = 0; i < runs; ++i) {
        // Each run starts with a different subject, so no one always follows the same neighbour.
        std::string line = "run " + std::to_string(i + 1) + ":";
        std::vector<Sample> samples(subjects.size());
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            const std::size_t j = (i + k) % subjects.size();
            samples[j] = measure(subjects[j].argv);
        }
        for (std::size_t j = 0; j < subjects.size(); ++j) {
            char text[160];
            if (samples[j].paint_ms < 0) {
                ++subjects[j].missed;
                std::snprintf(text, sizeof text, " %s no paint |", subjects[j].name.c_str());
            } else {
                subjects[j].paint_ms.push_back(samples[j].paint_ms);
                subjects[j].rss_kib.push_back(static_cast<double>(samples[j].rss_kib));
                std::snprintf(text, sizeof text, " %s %.0f ms %ld KiB |", subjects[j].name.c_str(),
                              samples[j].paint_ms, samples[j].rss_kib);
            }
            line += text;
        }
        line.resize(line.size() - 2);  // the last " |"
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    for (const Subject& subject : subjects) {
        if (subject.paint_ms.empty()) {
            std::printf("%s: never painted in %d runs\n", subject.name.c_str(), runs);
            continue;
        }
        std::printf(
            "%s: median first paint %.0f ms, median RSS %.0f KiB (%zu runs painted, %d "
            "did not)\n",
            subject.name.c_str(), median(subject.paint_ms), median(subject.rss_kib),
            subject.paint_ms.size(), subject.missed);
    }
    for (std::size_t j = 1; j < subjects.size(); ++j) print_ratio(subjects[0], subjects[j]);
    return 0;
}
