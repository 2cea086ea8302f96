// The logon check against pam_matrix accounts of the test's own, under pam_wrapper. pam_wrapper
// must be preloaded when a process starts, so the cases run in a child of this binary.
#include "platform/logon/logon.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include "tests/support/support.h"

namespace {

namespace logon = platform::logon;

const std::vector<std::string> kAccounts = {
    "bob:right:kalvo-interactive",
    "ann:batchpw:kalvo-batch",
    "carl@CORP:domainpw:kalvo-network",
    "carl:localpw:kalvo-network",
};

TEST(Logon, ServicesAndNames) {
    EXPECT_STREQ(logon::serviceName(logon::kLogonInteractive), "kalvo-interactive");
    EXPECT_STREQ(logon::serviceName(logon::kLogonBatch), "kalvo-batch");
    EXPECT_STREQ(logon::serviceName(logon::kLogonNetwork), "kalvo-network");
    EXPECT_EQ(logon::serviceName(5), nullptr);
    EXPECT_EQ(logon::pamUserName("bob", nullptr), "bob");
    EXPECT_EQ(logon::pamUserName("bob", ""), "bob");
    EXPECT_EQ(logon::pamUserName("bob", "*NULL"), "bob");
    EXPECT_EQ(logon::pamUserName("bob", "CORP"), "bob@CORP");
}

TEST(Logon, RefusedWithoutAskingPam) {
    std::string text;
    EXPECT_EQ(logon::logonCheck("", nullptr, "x", logon::kLogonInteractive, nullptr, &text),
              PAM_USER_UNKNOWN);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(logon::logonCheck("bob", nullptr, "right", 7, nullptr, &text), PAM_SERVICE_ERR);
}

class LogonCheck : public kalvo::test::TempRootTest {};

TEST_F(LogonCheck, AccountsOfPamMatrix) {
    const kalvo::test::PamSandbox pam = kalvo::test::makePamSandbox(path("pam"), kAccounts);
    const auto r = kalvo::test::runThisTestBinary("LogonUnderPam.*", pam.env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// Runs in the child that AccountsOfPamMatrix starts.
TEST(LogonUnderPam, Cases) {
    if (!kalvo::test::underPamWrapper()) GTEST_SKIP() << "runs under pam_wrapper only";
    struct Case {
        const char* user;
        const char* domain;
        const char* password;
        int type;
        int code;
    };
    const Case cases[] = {
        {"bob", nullptr, "right", logon::kLogonInteractive, PAM_SUCCESS},
        {"bob", "*NULL", "right", logon::kLogonInteractive, PAM_SUCCESS},
        {"bob", nullptr, "wrong", logon::kLogonInteractive, PAM_AUTH_ERR},
        {"bob", nullptr, "", logon::kLogonInteractive, PAM_AUTH_ERR},
        {"bob", nullptr, nullptr, logon::kLogonInteractive, PAM_AUTH_ERR},
        // The password is right, but the account may not log on for this service.
        {"bob", nullptr, "right", logon::kLogonBatch, PAM_PERM_DENIED},
        {"ann", nullptr, "batchpw", logon::kLogonBatch, PAM_SUCCESS},
        // A domain makes the PAM user name@domain; the bare name is never tried instead.
        {"carl", "CORP", "domainpw", logon::kLogonNetwork, PAM_SUCCESS},
        {"carl", "CORP", "localpw", logon::kLogonNetwork, PAM_AUTH_ERR},
        {"carl", nullptr, "localpw", logon::kLogonNetwork, PAM_SUCCESS},
        {"nobody", nullptr, "x", logon::kLogonInteractive, PAM_AUTH_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "@" + (c.domain ? c.domain : "-") + " type " +
                     std::to_string(c.type) + " password " + (c.password ? c.password : "null"));
        std::string text = "stale";
        const int code = logon::logonCheck(c.user, c.domain, c.password, c.type, "127.0.0.1", &text);
        if (c.code == PAM_AUTH_ERR) {
            // pam_matrix reports an unknown user as an authentication failure or a missing user.
            EXPECT_TRUE(code == PAM_AUTH_ERR || code == PAM_USER_UNKNOWN) << code << " " << text;
        } else {
            EXPECT_EQ(code, c.code) << text;
        }
        EXPECT_EQ(text.empty(), code == PAM_SUCCESS) << text;
    }
}

}  // namespace
