// The sample's reports CUSTLIST, CUSTCSV and CUSTXML run as the job loop runs a task's start
// function: NIGHTLY's CITY moves into the function, the loader sets the report device from its
// definition (a type 8 file of 20 lines of 100 columns below the print directory: plain,
// delimited or XML), procfun opens it, sets up the LS level and runs the report cycle over the
// real CUST file, and COUNT comes back. The customer lines are compared with golden files
// written by hand, the CSV read back by Python's csv module and the XML document checked by
// xmllint and Python's ElementTree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/task.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/load_session.h"
#include "tests/support/report_devices.h"
#include "tests/support/repobuild.h"
#include "tests/support/task_builder.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kGolden = KALVO_SOURCE_DIR "/tests/sample/golden/";

class SampleReport : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        mkdir(path("print").c_str(), 0700);
        Description d;
        std::string error;
        ASSERT_TRUE(parseDescription(readFile(kSample), "app.repo", &d, &error)) << error;
        ASSERT_EQ(buildRepository(d, zanpath, true, &error), kBuildOk) << error;
    }

    struct Run {
        int status = -1;      // JOBExecFunction's
        std::string count;    // the task's COUNT afterwards
        SessionEnd end;
    };
    // Runs `function` as NIGHTLY's start function for `city`.
    Run run(const std::string& city, const std::string& function = "CUSTLIST") {
        Run r;
        r.end = runSession("kalvo.virtualMachine.vm.public.terminal.type=VT220\n"
                           "kalvo.virtualMachine.vm.public.printPath=" + path("print") + "\n"
                           "kalvo.virtualMachine.database.default.zandata=" + zanpath + "\n"
                           "kalvo.virtualMachine.trace.level.report=4\n",
                           [&] {
                               sessionSeams().now = reportClock;
                               ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
                               ASSERT_EQ(openLoadLevels(), 0);
                               ASSERT_EQ(TSKLoad("NIGHTLY"), JOB_READY);
                               auto* task = reinterpret_cast<TaskBlock*>(jobHead());
                               const TaskParam* p = taskParam(task, "CITY", 4);
                               ASSERT_NE(p, nullptr);
                               taskSetValue(taskElement(task, p->position), city);
                               ASSERT_EQ(JOBLoadFunction(function.c_str(), true), JOB_READY);
                               setFnExecHook(procfun);
                               r.status = JOBExecFunction();
                               const TaskParam* q = taskParam(task, "COUNT", 5);
                               ASSERT_NE(q, nullptr);
                               r.count = taskSlotText(taskElement(task, q->position));
                               TSKPop();
                               setFnExecHook(nullptr);
                               sessionSeams().now = nullptr;
                           });
        return r;
    }
};

// The report's pages: split at the form feeds, each line without its line end.
std::vector<std::vector<std::string>> pages(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    for (char c : text) {
        if (c == '\f') {
            out.emplace_back(1, "");
            continue;
        }
        if (out.empty()) out.emplace_back(1, "");
        if (c == '\n') out.back().emplace_back();
        else out.back().back().push_back(c);
    }
    for (auto& page : out)
        if (!page.empty() && page.back().empty()) page.pop_back();
    return out;
}
std::string trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

// CUSTLIST's lines go to custlist.txt below the print directory, in pages of 20 lines of 100
// columns, each with the standard heading, the page heading and the footing; the customer lines
// are those of the task's CITY (all for an empty one), and COUNT comes back with their number.
// Each city that has listed customers ends with its break line: "Total", the city that ends and
// the sum of its balances; a city whose customers were all left out prints none.
TEST_F(SampleReport, CustlistListsOneCitysCustomersIntoItsFileAndCountsThem) {
    struct Case {
        std::string city, golden, count;
    } cases[] = {
        {"Amsterdam", "custlist_amsterdam.txt", "4"},
        {"Lisbon", "custlist_lisbon.txt", "4"},
        {"Berlin", "custlist_berlin.txt", "4"},
        {"", "custlist.txt", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.city);
        const Run r = run(c.city);
        EXPECT_FALSE(r.end.exitStatus.has_value()) << r.end.trace;
        EXPECT_EQ(r.status, JOB_READY) << r.end.trace;
        EXPECT_EQ(r.count, c.count) << r.end.trace;
        const std::string text = readFile(path("print/custlist.txt"));
        const auto all = pages(text);
        ASSERT_FALSE(all.empty()) << r.end.trace;
        std::string customers;
        for (size_t n = 0; n < all.size(); ++n) {
            const auto& page = all[n];
            ASSERT_EQ(page.size(), 20u) << text;
            for (const std::string& line : page) EXPECT_LE(line.size(), 100u) << line;
            EXPECT_EQ(page[0].substr(0, 14), "001  CUSTLIST ") << page[0];
            const std::string number = std::to_string(n + 1);
            EXPECT_EQ(page[0].substr(std::min<size_t>(74, page[0].size())),
                      "02/03/26 09:05  PAGE " + number + std::string(5 - number.size(), ' '))
                << page[0];
            EXPECT_EQ(trimmed(page[1]), "Customer list");
            EXPECT_EQ(trimmed(page[19]), "Customers by city");
            for (const std::string& line : page)
                if ((line.size() > 7 && line.compare(1, 6, "000000") == 0) || line.compare(0, 6, "Total ") == 0)
                    customers += trimmed(line) + "\n";
        }
        EXPECT_EQ(customers, readFile(kGolden + c.golden)) << text;
    }
}

// CUSTCSV's "custlist.csv:OUTFMT=D": Python's csv reads the city's customers, each a row of
// number, name, city and balance, and then the break rows; CUSTXML's "custlist.xml:OUTFMT=X": a
// document that xmllint accepts and ElementTree reads, the task's element holding the
// function's, whose customer elements hold the CSV's values.
TEST_F(SampleReport, CustcsvAndCustxmlWriteADelimitedFileAndAnXmlDocument) {
    const Run csv = run("Berlin", "CUSTCSV");
    EXPECT_EQ(csv.count, "4") << csv.end.trace;
    const auto rows = readCsv(path("print/custlist.csv"));
    // The balance in its edit form, without the leading blanks of the printed column.
    const std::vector<std::vector<std::string>> customers = {{"B0000001", "Emma Schulz", "Berlin", "250.00"},
                                                             {"B0000002", "Felix Wagner", "Berlin", "99.99"},
                                                             {"B0000003", "Greta Hoffmann", "Berlin", "45.10"},
                                                             {"B0000004", "Hans Becker", "Berlin", "500.00"}};
    ASSERT_GE(rows.size(), customers.size()) << readFile(path("print/custlist.csv"));
    EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin(), rows.begin() + 4), customers);
    // Berlin's break row, and none for the cities whose customers were left out.
    const std::vector<std::vector<std::string>> breaks(rows.begin() + 4, rows.end());
    EXPECT_EQ(breaks, (std::vector<std::vector<std::string>>{{"Total", "Berlin", "895.09"}}))
        << readFile(path("print/custlist.csv"));

    const Run xml = run("Berlin", "CUSTXML");
    EXPECT_EQ(xml.count, "4") << xml.end.trace;
    const ProgramResult lint = runProgram("/usr/bin/xmllint", {"--noout", path("print/custlist.xml")});
    EXPECT_EQ(lint.status, 0) << lint.err << readFile(path("print/custlist.xml"));
    const std::vector<std::string> elements = readXmlElements(path("print/custlist.xml"));
    ASSERT_GE(elements.size(), 2u) << readFile(path("print/custlist.xml"));
    EXPECT_EQ(elements[0], "task=");
    // The function's element takes the function's name; the cycle's, the record's and the
    // fields' the names the repository gives them.
    EXPECT_EQ(elements[1], "task/CUSTXML=");
    // Each customer element holds the CSV row's values: number, name, city and the balance (a
    // number in the document, its edit form in the CSV).
    const std::string record = "task/CUSTXML/customers/customer";
    std::vector<std::vector<std::string>> xmlCustomers;
    for (const std::string& e : elements) {
        if (e == record + "=") xmlCustomers.emplace_back();
        else if (e.compare(0, record.size() + 1, record + "/") == 0 && !xmlCustomers.empty())
            xmlCustomers.back().push_back(e.substr(record.size() + 1));
    }
    ASSERT_EQ(xmlCustomers.size(), customers.size()) << readFile(path("print/custlist.xml"));
    for (size_t i = 0; i < customers.size(); ++i) {
        SCOPED_TRACE(customers[i][0]);
        ASSERT_EQ(xmlCustomers[i].size(), 4u);
        EXPECT_EQ(xmlCustomers[i][0], "number=" + customers[i][0]);
        EXPECT_EQ(xmlCustomers[i][1], "name=" + customers[i][1]);
        EXPECT_EQ(xmlCustomers[i][2], "city=" + customers[i][2]);
        ASSERT_EQ(xmlCustomers[i][3].compare(0, 8, "balance="), 0) << xmlCustomers[i][3];
        EXPECT_DOUBLE_EQ(std::stod(xmlCustomers[i][3].substr(8)), std::stod(customers[i][3]));
    }
}

}  // namespace
}  // namespace kalvo::test
