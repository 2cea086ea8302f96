// Installs the test service program (tests/support/svc_test_service.cpp) through the service
// layer. For tests that link platform_svc and name svc_test_service in PROGRAMS.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/svc/svc.h"

namespace kalvo::test {

// Records service `name` running the test service program in `mode` (see its file); on-demand
// start. Adds a test failure when it cannot.
inline void installTestService(const std::string& name, const std::string& mode) {
    namespace svc = platform::svc;
    svc::Manager* m = svc::openSCManager();
    ASSERT_NE(m, nullptr) << svc::errorText(svc::getLastError());
    svc::Service* s = svc::createService(
        m, name, name, svc::kDemandStart,
        std::string("\"") + KALVO_BIN_svc_test_service + "\" " + mode);
    EXPECT_NE(s, nullptr) << svc::errorText(svc::getLastError());
    svc::closeServiceHandle(s);
    svc::closeServiceHandle(m);
}

}  // namespace kalvo::test
