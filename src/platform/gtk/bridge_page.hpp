// The page as the sender of bridge messages, and the margins it is printed with.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/framework.hpp"

namespace pelmar::platform::gtk {

// The smallest margin the page is printed with, on every side. WebKitGTK breaks the page into
// pages by the stylesheet's own page margin (4 mm) but draws each page inside the page setup's
// margins: where those are narrower, the lines at each page break are not drawn at all (a
// 1,000-line receipt lost 85 lines on 58 x 200 mm paper at 0 mm, 9 on A4). A roll printer cannot
// print at the very edge of the paper either.
inline constexpr double MIN_PRINT_MARGIN_MM = 4.0;

// A copy of `chosen` (the default paper in portrait when null) whose margins are each at least
// MIN_PRINT_MARGIN_MM; wider margins are kept. The caller owns the result.
GtkPageSetup* printable_page_setup(GtkPageSetup* chosen);

// The page handed out with each bridge message: it runs the answers to the page's calls and prints
// the page. Answers from worker threads are carried to the UI thread here, and run only while the
// web view is on `bridge_origin`; once the window is gone they, and print requests, are dropped.
class BridgePage final : public Page, public std::enable_shared_from_this<BridgePage> {
  public:
    BridgePage(WebKitWebView* view, GtkWindow* window, std::string bridge_origin);
    ~BridgePage() override;

    void evaluate_in_main_world(std::string script) override;
    void print() override;

    // The window and its web view are destroyed. UI thread only.
    void close() { closed_ = true; }
    std::string current_uri() const;

    // Prints the page without asking: `settings` name the printer (or the output file) and the
    // print options, `chosen` the paper and its margins as picked, which the print gets through
    // printable_page_setup. `finished`, when given, gets the outcome on the UI thread. This is
    // the print the dialog starts once it is answered. UI thread only.
    void print_with(GtkPrintSettings* settings, GtkPageSetup* chosen,
                    std::function<void(Status)> finished = {});

  private:
    void evaluate_now(const std::string& script);
    void print_now();

    WebKitWebView* view_;
    GtkWindow* window_;
    std::string bridge_origin_;
    // What the cashier chose in the last answered print dialog; the next dialog starts from it.
    GtkPrintSettings* print_settings_ = nullptr;
    GtkPageSetup* page_setup_ = nullptr;
    bool closed_ = false;
};

}  // namespace pelmar::platform::gtk
