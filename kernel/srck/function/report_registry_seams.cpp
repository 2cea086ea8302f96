// Recording stand-ins of the report format registry and format printer (report_registry_seams.h).
#include "kernel/srck/function/report_registry_seams.h"

#include <string>

#include "kernel/srck/function/fncall_seams.h"

void rptfields(const uint8_t* format) { fnRecordSeam("rptfields " + std::to_string(format ? format[1] : 0)); }
void rptRegister(int format, int mode, int ls, int level, int kind) {
    (void)ls;
    (void)level;
    fnRecordSeam("rptRegister " + std::to_string(format) + " " + std::to_string(mode) + " " + std::to_string(kind));
}
void rptUnregister(int format) { fnRecordSeam("rptUnregister " + std::to_string(format)); }
