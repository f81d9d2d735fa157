// Answers the web view's requests under the app scheme from the embedded asset table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/content_security_policy.hpp"
#include "main/embedded_assets.hpp"
#include "platform/framework.hpp"

namespace pelmar {

// The scheme the web view serves the page under, the page's origin and its entry document.
inline constexpr std::string_view APP_SCHEME = "pelmar";
inline constexpr std::string_view PAGE_ORIGIN = "pelmar://localhost";
inline constexpr std::string_view ENTRY_URL = "pelmar://localhost/index.html";

struct ResolvedAsset {
    std::string key;    // the table key that was found, with its leading "/"
    std::string bytes;  // the decompressed file
};

// Looks up `path`, then `path`.html, then `path`/index.html, then /index.html ("/" put in front
// where missing). The first entry that exists and decompresses wins; an entry whose bytes are not
// a valid Brotli stream of the recorded size counts as missing.
std::optional<ResolvedAsset> resolve_asset(std::string_view path,
                                           std::span<const EmbeddedAsset> assets);

// Answers requests from one set of tables, which must outlive it. The policy header of every HTML
// document is computed when the handler is made and reused for each request; the handler is not
// changed afterwards, so it may answer from any thread.
class AppSchemeHandler {
  public:
    explicit AppSchemeHandler(const AssetTable& table,
                              std::string_view policy = CONTENT_SECURITY_POLICY);

    // The full answer for one request URL: 200 with the file (HTML documents with their policy
    // header) or 404 with nothing when not even the entry document can be served. Only an address
    // on the page origin (the origin followed by nothing, "/", "?" or "#") is served by its path,
    // with query and fragment ignored; any other (another scheme, host or port) is answered as the
    // root.
    platform::SchemeResponse answer(std::string_view url) const;

  private:
    std::string policy_header(std::string_view key) const;

    AssetTable table_;
    std::string policy_;
    std::vector<std::pair<std::string_view, std::string>> policy_headers_;  // by document key
};

// The answer from the tables the host was built with, through one handler made at first use.
platform::SchemeResponse handle_app_scheme_request(std::string_view url);

}  // namespace pelmar
