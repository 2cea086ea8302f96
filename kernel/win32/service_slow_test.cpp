// The bounded waits of -start and -stop: 120 one-second queries each.
#include <unistd.h>

#include <sstream>

#include "platform/svc/svc.h"
#include "tests/support/support.h"
#include "tests/support/test_service.h"

namespace {

namespace svc = platform::svc;
using kalvo::test::installTestService;

class ServiceBoundTest : public kalvo::test::TempRootTest {
protected:
    // The last line kalvohost prints for `args`.
    std::string lastLine(const std::vector<std::string>& args) {
        // The limit of 200 seconds lies above the 120 one-second queries, so the command gives up
        // by its own count and prints its verdict before the test would end it.
        const auto r = kalvo::test::runProgram(KALVO_BIN_kalvohost, args, {}, "", 200000);
        std::istringstream in(r.out);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    }
};

TEST_F(ServiceBoundTest, StuckStartIsGivenUp) {
    installTestService("HangStart", "hang-start");
    EXPECT_EQ(lastLine({"-start", "-name:HangStart"}), "HangStart failed to start.");
}

TEST_F(ServiceBoundTest, StuckStopIsGivenUp) {
    installTestService("HangStop", "hang-stop");
    // The start must succeed first, since -stop waits only on a service that is running; the stop
    // then runs through its whole wait and prints the state last seen.
    ASSERT_EQ(lastLine({"-start", "-name:HangStop"}), "HangStop started.");
    EXPECT_EQ(lastLine({"-stop", "-name:HangStop"}), "HangStop failed to stop - Current state = 3");
}

}  // namespace
