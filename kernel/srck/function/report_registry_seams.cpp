// Recording stand-ins of the report format registry and format printer (report_registry_seams.h).
#include "kernel/srck/function/report_registry_seams.h"

#include <string>

#include "kernel/srck/function/fncall_seams.h"

namespace {
// A format's number is its second byte, and a null format counts as 0.
std::string number(const uint8_t* format) { return std::to_string(format ? format[1] : 0); }
}  // namespace

void rptfields(int flag, const uint8_t* format, char*) {
    if (flag) fnRecordSeam("rptfields " + number(format));
}
// The ls and level are not recorded: format 3 with mode 1 and kind 2 gives "rptRegister 3 1 2"
// whatever they are.
void rptRegister(const uint8_t* format, int, int, int mode, int kind) {
    fnRecordSeam("rptRegister " + number(format) + " " + std::to_string(mode) + " " + std::to_string(kind));
}
void rptUnregister(const uint8_t* format) { fnRecordSeam("rptUnregister " + number(format)); }
