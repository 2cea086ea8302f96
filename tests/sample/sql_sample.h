// The sample application (etc/sample/app.repo) with its customer file CUST a table of an SQL
// server: the FILEHDR's kind (POSTGRES or MYSQL) and stamps (20260301, 120000), each FILEDEF's
// column (CUSTNO, NAME, CITY, BALANCE), and no ISAM file nor its records. The table itself comes
// from kCustDdl on the server.
#pragma once

#include <sstream>
#include <string>

namespace kalvo::test {

inline constexpr char kCustDdl[] =
    "CREATE TABLE CUST (CUSTNO CHAR(8) PRIMARY KEY, NAME CHAR(40), CITY CHAR(30), BALANCE DECIMAL(5,2))";

inline std::string sqlSample(const std::string& text, const std::string& kind) {
    std::istringstream in(text);
    std::string out;
    const char* columns[] = {"CUSTNO", "NAME", "CITY", "BALANCE"};
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("isam CUST ", 0) == 0 || line.rfind("data CUST ", 0) == 0) continue;
        out += line + "\n";
        if (line == "record FILEHDR CUST") out += "  12 = " + kind + "\n  28 = 20260301\n  47 = 120000\n";
        for (int n = 1; n <= 4; ++n) {
            if (line.rfind("record FILEDEF CUST/00" + std::to_string(n), 0) == 0)
                out += std::string("  10 = ") + columns[n - 1] + "\n";
        }
    }
    return out;
}

}  // namespace kalvo::test
