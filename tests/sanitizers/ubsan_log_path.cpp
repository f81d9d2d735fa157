// Linked into every program of the AddressSanitizer + UndefinedBehaviorSanitizer build (see
// cmake/sanitize.cmake). Beside AddressSanitizer, GCC's UndefinedBehaviorSanitizer runtime is a
// library of its own, and its start-up call that applies UBSAN_OPTIONS's log_path reaches
// AddressSanitizer's copy of that function instead of its own: its reports would go to standard
// error, where a program started by a test may never be read. This points its own copy at the path.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void send_ubsan_reports_to_log_path() {
    const char* options = std::getenv("UBSAN_OPTIONS");
    if (options == nullptr) return;
    const std::string text = std::string(":") + options;
    const std::string key = ":log_path=";
    const std::size_t start = text.find(key);
    if (start == std::string::npos) return;
    const std::size_t begin = start + key.size();
    const std::string path = text.substr(begin, text.find(':', begin) - begin);

    void* ubsan = ::dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (ubsan == nullptr) return;
    using SetReportPath = void (*)(const char*);
    if (auto set = reinterpret_cast<SetReportPath>(::dlsym(ubsan, "__sanitizer_set_report_path")))
        set(path.c_str());
    ::dlclose(ubsan);
}

}  // namespace
