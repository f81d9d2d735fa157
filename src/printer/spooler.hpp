// Printer names, queue listing and submission of files to the system print spooler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pelmar::printer {

// Stands for the system's default destination.
inline constexpr std::string_view DEFAULT_PRINTER_NAME = "Impresora Predeterminada";
inline constexpr std::size_t MAX_PRINTER_NAME_BYTES = 128;
inline constexpr std::size_t MAX_TICKET_BYTES = 262144;
// How long `lpstat -a` may run before it is ended and the names read so far are answered.
inline constexpr std::chrono::seconds LPSTAT_TIMEOUT{3};
// How long `lp` may run before it is ended and the submission fails.
inline constexpr std::chrono::seconds LP_TIMEOUT{30};

// The wall clock read by temp_file_path.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Hands out the millisecond counts of temporary file names: max(now_ms, last + 1) per call, so two
// names of one counter never repeat, even within one millisecond. Thread-safe, lock-free.
class MillisecondCounter {
  public:
    std::uint64_t next(std::uint64_t now_ms);

    // The counter shared by every temporary file of the process.
    static MillisecondCounter& process_wide();

  private:
    std::atomic<std::uint64_t> next_free_{0};
};

// Collaborators of the spooler routines; the defaults are the production wiring.
struct PrinterSettings {
    std::string lpstat_program = "lpstat";  // found through PATH
    std::string lp_program = "lp";          // found through PATH
    WallClock clock;                        // empty: std::chrono::system_clock::now
    std::optional<std::string> temp_dir;    // empty: TMPDIR, else /tmp
    MillisecondCounter* counter = nullptr;  // null: MillisecondCounter::process_wide()
    std::chrono::seconds lpstat_timeout = LPSTAT_TIMEOUT;
    std::chrono::seconds lp_timeout = LP_TIMEOUT;
};

// The names of the system's print queues (`lpstat -a`), never empty. An lpstat still running at
// `settings.lpstat_timeout` is ended (with its process group) and the names on the lines it had
// finished count; with no name the list is DEFAULT_PRINTER_NAME alone. Blocks its thread while
// lpstat runs.
std::vector<std::string> get_system_printers(const PrinterSettings& settings);

// Splits `lpstat -a` standard output into queue names (UTF-8 with U+FFFD for invalid sequences).
std::vector<std::string> parse_lpstat_names(std::string_view output);

// The character and length rule on an already trimmed name.
bool is_valid_printer_name(std::string_view trimmed_name);

// Removes Unicode White_Space at both ends; nullopt when the text is not valid UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text);

// Trims the argument and accepts it by the rule or as the default name; yields the trimmed name.
Result<std::string> check_printer_name(std::string_view argument);

// A path for a temporary file "<prefix>_<milliseconds>.<extension>" in the user's temp directory.
Result<std::string> temp_file_path(std::string_view prefix, std::string_view extension,
                                   const PrinterSettings& settings = {});

// How many names create_temp_file tries before it gives up.
inline constexpr int TEMP_FILE_ATTEMPTS = 100;

// A temporary file made by create_temp_file, open for writing (closed when `fd` goes); the caller
// removes it.
struct TempFile {
    std::string path;
    Fd fd;
};

// Creates a new temporary file "<prefix>_<milliseconds>.<extension>" in the user's temp
// directory, write-only and close-on-exec, readable by its owner only (receipts carry customer
// data and the folder may be the shared /tmp; `lp` runs as the same user). It is created
// exclusively: an existing name (a file, a link or anything else planted there, dangling or not)
// is never opened, followed or truncated. When the name is taken, the next millisecond's name is
// tried, up to TEMP_FILE_ATTEMPTS names. Fails with "Ruta temporal inválida" for a path that is not
// UTF-8, else with "No se pudo crear archivo temporal: {}" and the system's text of the last try.
Result<TempFile> create_temp_file(std::string_view prefix, std::string_view extension,
                                  const PrinterSettings& settings = {});

// Submits a file to a queue (or to the default destination) and waits for `lp` to end, at most
// `settings.lp_timeout`: an lp still running then is ended with its process group and the
// submission fails with "Error ejecutando lp en macOS: lp did not finish within N s" (N the limit
// in seconds).
Status print_with_lp(const std::string& path, const std::string& printer_name,
                     const PrinterSettings& settings = {});

// The temporary file that print_as_temp_file hands to `lp`: its name's prefix and extension, and
// the head of the message when writing it fails.
struct SpoolFile {
    std::string_view prefix;
    std::string_view extension;
    std::string_view write_failure;  // + the write's error text
};

// Writes `bytes` to a new temporary file (create_temp_file), submits it with print_with_lp and
// removes it once the submission has ended, whatever its outcome; a file whose writing failed
// stays. Fails with create_temp_file's message, `write_failure` and the write's error text, or
// print_with_lp's message.
Status print_as_temp_file(std::string_view bytes, const SpoolFile& spool_file,
                          const std::string& printer_name, const PrinterSettings& settings);

// Prints receipt text on a queue; answers the confirmation text or the failure message.
Result<std::string> print_thermal_text(const std::string& receipt_text,
                                       const std::string& printer_name,
                                       const PrinterSettings& settings);

}  // namespace pelmar::printer
