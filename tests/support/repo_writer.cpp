// The record writer of the repository builder.
#include "tests/support/repo_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/dirs/dirs.h"

namespace kalvo::test {

// Problems do not stop the packing: each becomes a failure of the running test, prefixed with the
// row's name, and the image is returned all the same, so one run reports everything wrong with a
// record.
std::string packRepoRecord(const RepoFileRow& row, const RepoRecord& record) {
    std::vector<std::string> problems;
    std::string image = packRecordImage(row, record, &problems);
    for (const std::string& p : problems) ADD_FAILURE() << row.name << " " << p;
    return image;
}

void writeZanFile(const std::string& zanpath, const std::string& name, int keyLength,
                  const std::vector<std::string>& records, int recordLength) {
    const std::string path = zanpath + "/" + platform::dirs::lowerFileName(name) + ".zan";
    // The engine gets one record length for the whole file, so it is raised until the key region
    // and the longest record fit, even when the caller asks for less: a key of 35, a request of
    // 100 and a record of 120 bytes give 120.
    size_t longest = size_t(std::max(keyLength, recordLength));
    for (const std::string& r : records) longest = std::max(longest, r.size());
    if (recordLength <= 0) longest = std::max<size_t>(longest, 256);
    std::thread writer([&] {
        // ASSERT_EQ returns from the lambda only: a failed start ends this thread's work, and the
        // join below still runs.
        ASSERT_EQ(ziStartup(), 0);
        const int h = zicreat(path.c_str(), 0600, keyLength, int(longest));
        EXPECT_GE(h, 0) << path << ": " << zierrno();
        for (const std::string& r : records) {
            if (h < 0) break;
            EXPECT_EQ(ziwrite(h, r.data(), int(r.size()), ZI_WRITE), 0)
                << path << " record " << r.substr(0, size_t(keyLength)) << ": " << zierrno();
        }
        if (h >= 0) {
            EXPECT_EQ(ziclose(h), 0);
        }
        ziCleanup();
    });
    // The lambda works on references to this function's locals and arguments, so the thread has to
    // end before the function returns.
    writer.join();
}

const std::vector<RepoFile> kGenerationFiles = {
    RF_HDR,      RF_FLDSPEC, RF_FVARDEF, RF_HDRDEF,   RF_GLFINTFS, RF_GLFPARMS, RF_LSFUN1,   RF_LSFUN2,
    RF_MENUDEF,  RF_RBHDR2,  RF_RBSPEC2, RF_DBSLREF,  RF_LITERAL,  RF_OBJPROP,  RF_XMLATTR,  RF_AXCTL,
    RF_AXPME,    RF_AXPARM,  RF_AXEVTBL, RF_FNACTS,   RF_FNACOBJ,  RF_FNCBITM,  RF_FNCB,     RF_LSDEF,
    RF_FILESPEC, RF_FILEHDR, RF_FILEDEF, RF_CBSPEC,   RF_SSOHDR,   RF_SSOPM,    RF_SSOPARMS, RF_SSOFUN,
    RF_OBJINTFS, RF_OBJPARM, RF_OAESFUN, RF_OAESMAP,  RF_SOFTPROP, RF_VARDEF,   RF_SECURITY};

// An empty record list still goes through writeZanFile, which creates the file with the row's key
// length and room for records of at least 256 bytes.
void writeEmptyRepoFiles(const std::string& zanpath, const std::vector<RepoFile>& files) {
    for (RepoFile file : files) writeRepoFile(zanpath, repoFileTable[file], {});
}

void writeRepoFile(const std::string& zanpath, const RepoFileRow& row,
                   const std::vector<RepoRecord>& records) {
    std::vector<std::string> packed;
    for (const RepoRecord& r : records) packed.push_back(packRepoRecord(row, r));
    writeZanFile(zanpath, row.name, row.keyLength, packed);
}

std::map<std::string, std::string> readZanRecords(const std::string& path, int* keyLength) {
    std::map<std::string, std::string> records;
    // Stays -1 when the engine does not start or the file does not open.
    int length = -1;
    std::thread reader([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
        EXPECT_GE(h, 0) << path << ": " << zierrno();
        if (h >= 0) {
            length = zikeylen(h);
            std::string buffer(20000, '\0');
            // The first read positions with ZI_GREATER_EQUAL and the later ones step on with
            // ZI_NEXT; a negative result ends the loop.
            for (int mode = ZI_GREATER_EQUAL;; mode = ZI_NEXT) {
                const int n = ziread(h, buffer.data(), int(buffer.size()), mode);
                if (n < 0) break;
                // The buffer is reused by the next read, so key and record are copied out of it,
                // the record cut to the n bytes that were read.
                records[buffer.substr(0, size_t(length))] = buffer.substr(0, size_t(n));
            }
            ziclose(h);
        }
        ziCleanup();
    });
    reader.join();
    if (keyLength) *keyLength = length;
    return records;
}

const char* const kStandardLiterals[95] = {
    "ACDLBRM", "ACDLIacdli", "YNC", "Add", "Change", "Delete", "Lookup", "Insert",
    "Edit With Overstrike", "Edit With Insert", "Delete Lines Selected", "MODE: ", "LINE# ",
    "HOW MANY? ", " HEADER ID: ", " FORM ID: ", " - FLD#: ", " - CYCLE: ", " - SEQ#: ",
    " - FILE: ", " - CB#: ", " LOGIC-ID: ", " VALUE = ", "ENTER SELECTION: ", "More? (y/n/c)",
    "ARE YOU SURE? ", "Password? ", "OFF",
    // built-in texts 1 to 12
    "FUNCTION RESET", "REPORT", "UPDATE", "KAL-VO DATA FILES MISSING - ",
    "RECORD LOCKED - WAITING", "ROLLBACK", "PLEASE WAIT - CONNECTING TO SQL DATABASE - ",
    "WAITING FOR DATABASE RESPONSE",
    "Relocate Window: Use arrow keys to move, press REFRESH when done",
    "RECORD LOCKED, TERMINATING FILE READ", " IN PROGRESS - PLEASE WAIT",
    "Enter Return To Continue",
    "JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER",
    "OCTOBER", "NOVEMBER", "DECEMBER",
    "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY", "MONDAY",
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC",
    "IO", "tTbB", "Process terminating due to rollback failure",
    "Process terminating due to received signal", "PAGE", "SUPERLAYER ", "GROUP ", "FUNCTION ",
    "INPUT CHECK ", "LS CALL ", "TYPE ", "INPUT ", "OUTPUT ", "DEFAULT VALUE SETTING FOR ",
    "PARAMETER ", "Active", "Input wait", "Program exit not allowed", "Window close not allowed",
    "Field modification not allowed", "Field not available in lookup mode",
    "SQL call in progress", "Enter function name or command", " ",
};

std::string messageRecord(const std::string& file, char kind, int number, const std::string& text) {
    char key[40];
    // The name is cut or blank-padded to 32 characters and the number reduced to three digits, so
    // the key keeps its 36 bytes: "@LITERAL", 'E', 7 gives "@LITERAL", 24 blanks and "E007".
    snprintf(key, sizeof key, "%-32.32s%c%03d", file.c_str(), kind, number % 1000);
    // The text's length goes into a single byte, so a text has to stay within 255 bytes.
    return std::string(key, 36) + char(text.size()) + text;
}

std::vector<std::string> standardLiteralRecords(int count) {
    std::vector<std::string> records;
    // A count above 95 stops at the end of the table; literal n is array entry n - 1.
    for (int n = 1; n <= count && n <= 95; ++n) {
        records.push_back(messageRecord("@LITERAL", 'E', n, kStandardLiterals[n - 1]));
    }
    return records;
}

}  // namespace kalvo::test
