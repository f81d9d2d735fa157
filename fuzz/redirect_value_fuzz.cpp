// libFuzzer target: a relayed redirect address through the URL reading and the value extraction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "security/redirect_value.hpp"

namespace {

using namespace pelmar;
using namespace pelmar::security;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The receiver hands on the header value read as UTF-8 with replacements.
    const std::string address = utf8_lossy(std::string(reinterpret_cast<const char*>(data), size));

    if (const auto url = parse_absolute_url(address)) {
        check(!url->scheme.empty());
        if (url->fragment) {
            // Everything outside printable ASCII is percent-encoded in a fragment.
            for (unsigned char c : *url->fragment) check(c > 0x20 && c < 0x7F);
        }
    }
    if (const auto value = extract_redirect_value(address)) {
        check(!value->empty());
        check(is_valid_utf8(*value));
    }
    check(is_valid_utf8(form_urlencoded_decode(address)));
    return 0;
}
