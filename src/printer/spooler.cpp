/*
 * Lists print queues, checks printer names and sends receipt text to the system spooler.
 * get_system_printers runs lpstat through run_process and keeps the first word of each line.
 * print_thermal_text checks the name and size, then print_as_temp_file creates a file exclusively
 * (create_temp_file), writes the bytes, closes it, runs lp on it (print_with_lp) and unlinks it.
 * File names take their number from a MillisecondCounter shared by the whole process unless the
 * settings supply one, so names stay unique across threads and within one millisecond.
 */
#include "printer/spooler.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/system.hpp"
#include "base/text.hpp"
#include "printer/process.hpp"

namespace pelmar::printer {

// Every message of the spooler routines and of the receipt-text command.
namespace messages {
constexpr std::string_view INVALID_PRINTER_NAME =
    "Nombre de impresora con caracteres no permitidos";
constexpr std::string_view INVALID_TEMP_PATH = "Ruta temporal inválida";
constexpr std::string_view LP_CANNOT_RUN = "Error ejecutando lp en macOS: ";  // + error text
// The error text of an lp that ran past its limit: + whole seconds + LP_TIME_LIMIT_UNIT.
constexpr std::string_view LP_TIME_LIMIT = "lp did not finish within ";
constexpr std::string_view LP_TIME_LIMIT_UNIT = " s";
constexpr std::string_view LP_FAILED = "Fallo en impresión: ";  // + lp's stderr
constexpr std::string_view TICKET_SIZE =
    "El contenido del ticket está vacío o excede el límite de 256KB";
constexpr std::string_view TEMP_CREATE = "No se pudo crear archivo temporal: ";  // + error text
constexpr std::string_view TEMP_WRITE = "Error escribiendo ticket temporal: ";   // + error text
constexpr std::string_view RECEIPT_SENT = "Comprobante enviado correctamente a la impresora";
}  // namespace messages

namespace {

// Receipt text goes to the spooler as "pelmar_receipt_<milliseconds>.txt".
constexpr SpoolFile RECEIPT_FILE{"pelmar_receipt", "txt", messages::TEMP_WRITE};

// Unicode White_Space, so a tab, a CR or a no-break space also separate or trim, not only ' '.
bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// A name may hold space, '-', '_', '.', ':', any alphabetic code point and decimal, letter or
// other numbers, so "Caja_1" passes and "a/b" fails at '/'.
bool is_name_character(UChar32 c) {
    if (c == ' ' || c == '-' || c == '_' || c == '.' || c == ':') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "lp did not finish within N s".
std::string lp_time_limit_text(std::chrono::seconds limit) {
    // With a 30-second limit this gives "lp did not finish within 30 s".
    return concat(messages::LP_TIME_LIMIT,
                  std::to_string(limit.count()).append(messages::LP_TIME_LIMIT_UNIT));
}

// Splits the duration into whole seconds and a sub-second rest before scaling to milliseconds,
// e.g. 1.5 s gives 1*1000 + 500000000/1000000 = 1500.
std::uint64_t milliseconds_since_epoch(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    // A clock before the epoch counts as 0, so the unsigned result never wraps.
    if (since < decltype(since)::zero()) return 0;
    // The clock's own range (64-bit nanoseconds here) keeps the count far below 2^64.
    const auto whole_seconds = duration_cast<seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - whole_seconds);
    return static_cast<std::uint64_t>(whole_seconds.count()) * 1000u +
           static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

std::string system_temp_dir() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

}  // namespace

// Compare-and-swap loop: a failed compare_exchange_weak reloads `free` and the maximum is
// recomputed. For example, with free 1000 and now 990 the call gives 1000 and stores 1001, and a
// second call at 990 gives 1001. Relaxed order suffices because only this one value is shared.
std::uint64_t MillisecondCounter::next(std::uint64_t now_ms) {
    std::uint64_t free = next_free_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t given = now_ms > free ? now_ms : free;
        if (next_free_.compare_exchange_weak(free, given + 1, std::memory_order_relaxed))
            return given;
    }
}

MillisecondCounter& MillisecondCounter::process_wide() {
    // A function-local static is initialized once, even when the first calls race.
    static MillisecondCounter counter;
    return counter;
}

std::vector<std::string> parse_lpstat_names(std::string_view output) {
    // Decoding lossily first means U8_NEXT below never meets an ill-formed sequence.
    const std::string text = utf8_lossy(output);
    std::vector<std::string> names;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line feed is still parsed; then `rest` empties and the loop ends.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // The first run of non-white-space characters (a CR before LF is white space too).
        const auto* data = reinterpret_cast<const uint8_t*>(line.data());
        const int32_t length = static_cast<int32_t>(line.size());
        int32_t i = 0;
        int32_t first = -1;
        while (i < length) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(data, i, length, c);  // valid: decoded lossily above
            if (is_white_space(c)) {
                if (first >= 0) {
                    // Rewinds to the white-space character's start, so `i - first` covers the name
                    // alone, e.g. "Caja accepting" gives "Caja".
                    i = start;
                    break;
                }
            } else if (first < 0) {
                first = start;
            }
        }
        // Blank or all-white-space lines add no name.
        if (first >= 0)
            names.emplace_back(
                line.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(i - first)));
    }
    return names;
}

std::vector<std::string> get_system_printers(const PrinterSettings& settings) {
    // A failed start or a timeout ends no differently than an empty list: the default name stands
    // in.
    auto run = run_process(settings.lpstat_program, {"-a"}, settings.lpstat_timeout);
    std::vector<std::string> names;
    if (run) {
        std::string_view output = run.value().standard_output;
        // Cut short at the limit, a last line without its line feed may hold part of a name.
        if (run.value().timed_out) output = output.substr(0, output.rfind('\n') + 1);
        names = parse_lpstat_names(output);
    }
    if (names.empty()) names.emplace_back(DEFAULT_PRINTER_NAME);
    return names;
}

std::optional<std::string_view> trim_white_space(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // `begin` stays -1 until a non-white-space character is met; `end` follows the end of the last
    // one, so inner spaces remain.
    int32_t begin = -1;
    int32_t end = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        // A negative code point from U8_NEXT marks ill-formed UTF-8.
        if (c < 0) return std::nullopt;
        if (!is_white_space(c)) {
            if (begin < 0) begin = start;
            end = i;
        }
    }
    // Empty or all-white-space text yields an empty view, not nullopt.
    if (begin < 0) return text.substr(0, 0);
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_printer_name(std::string_view trimmed_name) {
    // The 128-byte limit counts bytes, not characters, and is checked before any decoding.
    if (trimmed_name.empty() || trimmed_name.size() > MAX_PRINTER_NAME_BYTES) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(trimmed_name.data());
    const int32_t length = static_cast<int32_t>(trimmed_name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0 || !is_name_character(c)) return false;
    }
    return true;
}

// Invalid UTF-8 and a name that breaks the rule give the same message; on success the trimmed copy
// is what later reaches lp.
Result<std::string> check_printer_name(std::string_view argument) {
    const auto trimmed = trim_white_space(argument);
    if (!trimmed) return fail(std::string(messages::INVALID_PRINTER_NAME));
    if (*trimmed == DEFAULT_PRINTER_NAME || is_valid_printer_name(*trimmed))
        return std::string(*trimmed);
    return fail(std::string(messages::INVALID_PRINTER_NAME));
}

namespace {

MillisecondCounter& counter_of(const PrinterSettings& settings) {
    return settings.counter != nullptr ? *settings.counter : MillisecondCounter::process_wide();
}

Result<std::string> temp_path_for_count(std::string_view prefix, std::string_view extension,
                                        std::uint64_t count, const PrinterSettings& settings) {
    // An empty temp directory gets just "/", so the path begins at the root.
    std::string path = settings.temp_dir ? *settings.temp_dir : system_temp_dir();
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(prefix);
    path.push_back('_');
    // For example, "/var/tmp", "pelmar_receipt", 42 and "txt" give
    // "/var/tmp/pelmar_receipt_42.txt".
    path.append(std::to_string(count));
    path.push_back('.');
    path.append(extension);
    // A TMPDIR or temp_dir that is not UTF-8 is rejected here, before anything is opened.
    if (!is_valid_utf8(path)) return fail(std::string(messages::INVALID_TEMP_PATH));
    return path;
}

}  // namespace

// Only names a path and creates nothing, yet it still advances the counter, so a later
// create_temp_file gets a different number.
Result<std::string> temp_file_path(std::string_view prefix, std::string_view extension,
                                   const PrinterSettings& settings) {
    const auto now = settings.clock ? settings.clock() : std::chrono::system_clock::now();
    const std::uint64_t count = counter_of(settings).next(milliseconds_since_epoch(now));
    return temp_path_for_count(prefix, extension, count, settings);
}

Result<TempFile> create_temp_file(std::string_view prefix, std::string_view extension,
                                  const PrinterSettings& settings) {
    const auto now = settings.clock ? settings.clock() : std::chrono::system_clock::now();
    MillisecondCounter& counter = counter_of(settings);
    // The counter's first number, at least the current millisecond.
    std::uint64_t count = counter.next(milliseconds_since_epoch(now));
    int error = 0;
    for (int attempt = 0; attempt < TEMP_FILE_ATTEMPTS; ++attempt) {
        // A later millisecond's name, as the process's other files leave it free.
        if (attempt > 0) count = counter.next(count + 1);
        auto path = temp_path_for_count(prefix, extension, count, settings);
        // A path failure ends at once; another number would not change the directory.
        if (!path) return fail(path.error());
        Result<Fd> opened = open_file(path.value().c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (opened) return TempFile{std::move(path).value(), std::move(opened).value()};
        error = opened.error_number();
        // Only a taken name (EEXIST) earns another try; any other error ends the loop. After all
        // attempts `error` is EEXIST.
        if (error != EEXIST) break;
    }
    // Reports the errno of the last open.
    return fail_os(error, messages::TEMP_CREATE);
}

Status print_with_lp(const std::string& path, const std::string& printer_name,
                     const PrinterSettings& settings) {
    std::vector<std::string> arguments;
    // The default name passes no -d, so lp picks the system default; "Caja" gives `lp -d Caja
    // <path>`.
    if (printer_name != DEFAULT_PRINTER_NAME) arguments = {"-d", printer_name};
    arguments.push_back(path);
    auto run = run_process(settings.lp_program, arguments, settings.lp_timeout);
    // run_process failed to start lp or to collect its output.
    if (!run) return fail(concat(messages::LP_CANNOT_RUN, run.error()));
    // Checked before succeeded(), so a timed-out lp reports the limit rather than its standard
    // error.
    if (run.value().timed_out)
        return fail(concat(messages::LP_CANNOT_RUN, lp_time_limit_text(settings.lp_timeout)));
    if (!run.value().succeeded())
        return fail(concat(messages::LP_FAILED, utf8_lossy(run.value().standard_error)));
    return {};
}

Status print_as_temp_file(std::string_view bytes, const SpoolFile& spool_file,
                          const std::string& printer_name, const PrinterSettings& settings) {
    auto file = create_temp_file(spool_file.prefix, spool_file.extension, settings);
    if (!file) return fail(file.error());
    // `path` refers into `file`, which lives until the function returns, so it stays valid through
    // the unlink.
    const std::string& path = file.value().path;

    Status written = write_all(file.value().fd.get(), bytes);
    // The data is in the file's pages; closing reports nothing that is acted on.
    file.value().fd.reset();
    // A partly written file stays where it is.
    if (!written) return fail(concat(spool_file.write_failure, written.error()));

    Status submitted = print_with_lp(path, printer_name, settings);
    ::unlink(path.c_str());  // whatever the submission returned; errors are ignored
    return submitted;
}

Result<std::string> print_thermal_text(const std::string& receipt_text,
                                       const std::string& printer_name,
                                       const PrinterSettings& settings) {
    // The name is checked before the text, so a bad name and an oversized ticket report the name
    // error.
    auto name = check_printer_name(printer_name);
    if (!name) return fail(name.error());
    // Text must hold 1 to 262144 bytes.
    if (receipt_text.empty() || receipt_text.size() > MAX_TICKET_BYTES)
        return fail(std::string(messages::TICKET_SIZE));

    // Passes the trimmed name, not the caller's raw argument.
    Status submitted = print_as_temp_file(receipt_text, RECEIPT_FILE, name.value(), settings);
    if (!submitted) return fail(submitted.error());
    return std::string(messages::RECEIPT_SENT);
}

}  // namespace pelmar::printer
