// The command bridge's contract: name matching, argument reading and where each command runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "main/command_dispatch.hpp"
#include "main/runtime.hpp"

namespace {

using nlohmann::json;
using pelmar::CommandCall;
using pelmar::CommandEnvironment;
using pelmar::CommandResponder;

// What the responder saw: how many times it was called, with the ok flag and payload of the last
// call.
struct Answer {
    int count = 0;
    bool ok = false;
    json payload;
};

// Dispatches on an io_context that only runs when the test says so, so a test can tell an answer
// given before dispatch_command returned from one given by a task.
class DispatchTest : public ::testing::Test {
  protected:
    // The fixed clock reading and the 64-character key make the signature command's answer
    // repeatable. The executor points at io, which does nothing until run_tasks.
    DispatchTest() {
        environment.executor = io.get_executor();
        environment.security.signature.clock = [] {
            return pelmar::security::WallClockReading{1700000000, 0};
        };
        environment.security.signature.key = std::string(64, 'a');
    }

    // Every call is counted, so a second settlement would show as count 2.
    CommandResponder responder() {
        return CommandResponder([this](bool ok, json payload) {
            ++answer.count;
            answer.ok = ok;
            answer.payload = std::move(payload);
        });
    }

    void dispatch(std::string name, json arguments = json::object()) {
        pelmar::dispatch_command(CommandCall{std::move(name), std::move(arguments), responder()},
                                 environment);
    }

    // run returns once no work is left, and restart is needed before the same io_context can run
    // again for the next case.
    void run_tasks() {
        io.run();
        io.restart();
    }

    boost::asio::io_context io;
    CommandEnvironment environment;
    Answer answer;
};

// Names must match exactly, including case, a trailing space and non-ASCII letters. The rejection
// arrives synchronously, and running the queued tasks afterward must not answer again.
TEST_F(DispatchTest, NamesOutsideTheTableAreRejectedBeforeDispatchReturns) {
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"Print_thermal_text", "command Print_thermal_text not found"},
        {"print_thermal_text ", "command print_thermal_text  not found"},
        {"print_thermal", "command print_thermal not found"},
        {"print_thermal_text_x", "command print_thermal_text_x not found"},
        {"", "command  not found"},
        {"GET_SYSTEM_PRINTERS", "command GET_SYSTEM_PRINTERS not found"},
        {"impresión", "command impresión not found"},
    };
    for (const auto& c : cases) {
        // Reset for each case so counts and payloads do not carry over.
        answer = {};
        // Arguments valid for print_thermal_text, so only the name can cause the rejection.
        dispatch(c.name, json{{"receiptText", "x"}, {"printerName", "y"}});
        EXPECT_EQ(answer.count, 1) << c.name;
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.payload, json(c.message)) << c.name;
        run_tasks();
        EXPECT_EQ(answer.count, 1) << "no second answer for " << c.name;
    }
}

// The listing waits on a child process, so it is answered from a task like every other command,
// never before dispatch returns; whatever is sent with the call is ignored.
TEST_F(DispatchTest, PrinterListIsAnsweredFromATask) {
    // A listing program that cannot exist, so the result does not depend on the printers on this
    // machine; the answer is still ok, with a one-entry list.
    environment.printer.spooler.lpstat_program = "pelmar-no-such-lpstat";
    dispatch("get_system_printers", json{{"ignored", 1}, {"printerName", nullptr}});
    EXPECT_EQ(answer.count, 0) << "answered before dispatch returned";
    run_tasks();
    ASSERT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, json::array({"Impresora Predeterminada"}));
}

TEST_F(DispatchTest, ArgumentErrorsComeFromTheTaskInTheTableOrder) {
    const struct {
        std::string command;
        json arguments;
        std::string message;
    } cases[] = {
        {"print_thermal_text", json::object(),
         "command print_thermal_text missing required key receiptText"},
        {"print_thermal_text", json{{"receiptText", "hola"}},
         "command print_thermal_text missing required key printerName"},
        {"print_thermal_text", json{{"printerName", 5}},
         "command print_thermal_text missing required key receiptText"},
        {"print_thermal_text", json{{"receiptText", nullptr}, {"printerName", 5}},
         "invalid type: null, expected a string"},
        {"print_thermal_text", json{{"receiptText", "x"}, {"printerName", 5}},
         "invalid type: integer `5`, expected a string"},
        {"print_thermal_text", json{{"receiptText", "x"}, {"printerName", -7}},
         "invalid type: integer `-7`, expected a string"},
        {"print_thermal_text", json{{"receiptText", 1.5}, {"printerName", "p"}},
         "invalid type: floating point `1.5`, expected a string"},
        {"print_thermal_text", json{{"receiptText", 2.0}, {"printerName", "p"}},
         "invalid type: floating point `2.0`, expected a string"},
        {"print_thermal_text", json{{"receiptText", true}, {"printerName", "p"}},
         "invalid type: boolean `true`, expected a string"},
        {"print_thermal_text", json{{"receiptText", false}, {"printerName", "p"}},
         "invalid type: boolean `false`, expected a string"},
        {"print_thermal_text", json{{"receiptText", json::object()}, {"printerName", "p"}},
         "invalid type: map, expected a string"},
        {"print_thermal_text", json{{"receiptText", json::array({"a"})}, {"printerName", "p"}},
         "invalid type: sequence, expected a string"},
        {"download_and_print_pdf", json::object(),
         "command download_and_print_pdf missing required key pdfUrl"},
        {"download_and_print_pdf", json{{"pdfUrl", nullptr}},
         "invalid type: null, expected a string"},
        {"download_and_print_pdf", json{{"pdfUrl", "https://pelmar.cl/r.pdf"}, {"printerName", 5}},
         "invalid type: integer `5`, expected a string"},
        {"download_and_print_pdf", json{{"pdfUrl", "https://pelmar.cl/r.pdf"}},
         "command download_and_print_pdf missing required key printerName"},
    };
    for (const auto& c : cases) {
        answer = {};
        dispatch(c.command, c.arguments);
        // Argument errors are never answered by dispatch_command itself, only by the queued task.
        EXPECT_EQ(answer.count, 0) << "answered before the task ran: " << c.arguments.dump();
        run_tasks();
        EXPECT_EQ(answer.count, 1) << c.arguments.dump();
        EXPECT_FALSE(answer.ok) << c.arguments.dump();
        EXPECT_EQ(answer.payload, json(c.message)) << c.arguments.dump();
    }
}

// The signature command reads no arguments, so extra keys of any type give the same answer as
// sending none.
TEST_F(DispatchTest, CommandsWithoutArgumentsIgnoreWhateverIsSent) {
    dispatch("obtener_firma_secreta");
    run_tasks();
    ASSERT_EQ(answer.count, 1);
    const json without = answer.payload;

    answer = {};
    dispatch("obtener_firma_secreta",
             json{{"receiptText", nullptr}, {"cmd", 5}, {"x", json::array()}});
    run_tasks();
    ASSERT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, without);
    // Element 1 is the seconds from the fixed clock set in the fixture's constructor.
    EXPECT_EQ(answer.payload[1], json(1700000000));
}

// A task that ends by an exception still settles its call, once, with a fixed text.
TEST_F(DispatchTest, ATaskThatThrowsIsAnsweredWithTheInternalErrorText) {
    // The signature command's call to the clock throws, which ends its task by exception.
    environment.security.signature.clock = []() -> pelmar::security::WallClockReading {
        throw std::runtime_error("no clock");
    };
    dispatch("obtener_firma_secreta");
    EXPECT_EQ(answer.count, 0);
    run_tasks();
    ASSERT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    // The exception's own message does not reach the page, only this fixed text.
    EXPECT_EQ(answer.payload, json("Error interno del comando"));
}

// 64 calls spread across 4 workers. Print calls sent without arguments fail on a missing key, and
// signature calls succeed, but both kinds must be answered.
TEST_F(DispatchTest, TasksRunOnTheRuntimeWorkersAndEachCallIsAnsweredOnce) {
    constexpr int CALLS = 64;
    std::atomic<int> answers{0};
    std::atomic<int> on_caller{0};
    const auto caller = std::this_thread::get_id();
    std::vector<std::unique_ptr<std::atomic<int>>> per_call;
    for (int i = 0; i < CALLS; ++i) per_call.push_back(std::make_unique<std::atomic<int>>(0));
    // Declared after the counters so that its workers are joined before the counters go away.
    pelmar::Runtime runtime(4);
    environment.executor = runtime.executor();
    for (int i = 0; i < CALLS; ++i) {
        auto* counter = per_call[i].get();
        pelmar::dispatch_command(
            CommandCall{i % 2 ? "obtener_firma_secreta" : "print_thermal_text", json::object(),
                        CommandResponder([&, counter](bool, json) {
                            // An answer on the test thread would mean the task ran inline instead
                            // of on a runtime worker.
                            if (std::this_thread::get_id() == caller) ++on_caller;
                            ++*counter;
                            ++answers;
                        })},
            environment);
    }
    // Polls every millisecond for up to about five seconds and stops early once all answers have
    // arrived.
    for (int spins = 0; answers.load() < CALLS && spins < 5000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answers.load(), CALLS);
    EXPECT_EQ(on_caller.load(), 0);
    // Each call's own counter must be exactly 1: none answered twice and none lost.
    for (const auto& counter : per_call) EXPECT_EQ(counter->load(), 1);
}

// Copies share one settled state. The reject through the copy settles the call, and the later
// resolve and reject through the original never reach the callback.
TEST(CommandResponderTest, OnlyTheFirstSettlementReachesThePage) {
    int calls = 0;
    json last;
    CommandResponder responder([&](bool ok, json payload) {
        ++calls;
        last = json{{"ok", ok}, {"payload", payload}};
    });
    CommandResponder copy = responder;
    copy.reject({"primero"});
    responder.resolve("segundo");
    responder.reject({"tercero"});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, (json{{"ok", false}, {"payload", "primero"}}));
}

}  // namespace
