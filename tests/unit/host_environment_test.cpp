// The shipped commands' environment: the build settings reach the modules through it, and only
// through it, since the modules' own settings carry no deployment values.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "main/build_settings.hpp"
#include "main/host_wiring.hpp"
#include "printer/pdf_url.hpp"

namespace {

TEST(HostCommandEnvironment, HandsTheBuildSettingsDown) {
    boost::asio::io_context context;
    const pelmar::CommandEnvironment shipped =
        pelmar::host_command_environment(context.get_executor());
    EXPECT_TRUE(shipped.executor == boost::asio::any_io_executor(context.get_executor()));
    EXPECT_EQ(shipped.security.signature.key, pelmar::build_settings::APP_SIGNATURE_KEY);

    // A receipt may come from each compiled host, and from no other.
    const auto& hosts = shipped.printer.pdf.allowed_hosts;
    ASSERT_EQ(hosts.size(), pelmar::build_settings::ALLOWED_PDF_HOSTS.size());
    for (const std::string_view host : pelmar::build_settings::ALLOWED_PDF_HOSTS) {
        const std::string url = "https://" + std::string(host) + "/r.pdf";
        EXPECT_TRUE(pelmar::printer::check_pdf_url(url, hosts)) << url;
    }
    EXPECT_FALSE(pelmar::printer::check_pdf_url("https://evil.example/r.pdf", hosts));

    // Without it, a module's settings allow no host and sign with no key.
    const pelmar::CommandEnvironment bare;
    EXPECT_TRUE(bare.printer.pdf.allowed_hosts.empty());
    EXPECT_TRUE(bare.security.signature.key.empty());
}

}  // namespace
