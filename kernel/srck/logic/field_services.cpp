// Stored decimals, date and time images and the field map's check points for the field
// conversions (field_services.h).
//
// Date and time images (8 bytes in the record's 10-byte slot): a date as its "YYYYMMDD" digits,
// a time of day (0x8017, 0x8023) as "HHMMSS" and two blanks.
#include "kernel/srck/context/field_services.h"

#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/decimal.h"

using namespace zmlayout;

namespace {

bool isTimeType(int type) { return type == 0x8017 || type == 0x8023; }

int storedToText(const unsigned char* bytes, int n, char* text, int size) {
    decValue d{};
    if (size < 2 || decLoad(bytes, n, &d) != 0) return -1;
    if (d.sign == -1) {  // null: no value
        text[0] = '\0';
        return 0;
    }
    const int width = size - 1 > 60 ? 60 : size - 1;
    if (decToText(&d, text, width, -1) != 0) return -1;
    text[width] = '\0';
    return 0;
}

int textToStored(const char* text, int length, unsigned char* bytes, int n) {
    decValue d{};
    if (decFromText(text, length, &d) != 0) return -1;
    decStore(&d, bytes, n);
    return 0;
}

int dateImage(int type, const ZMNum* value, unsigned char* image) {
    ZMStrBuffer<24> text;
    if (isTimeType(type)) {
        DATTimeToHMS(value, text.get());
        if (strLength(text.get()) != 6) return -1;
        memcpy(image, strText(text.get()), 6);
        image[6] = image[7] = ' ';
        return 0;
    }
    DATDayToYMD(value, text.get());
    if (strLength(text.get()) != 8) return -1;
    memcpy(image, strText(text.get()), 8);
    return 0;
}

int dateValue(int type, const unsigned char* image, ZMNum* value) {
    ZMStrBuffer<24> text;
    ZMStrAssignN(text.get(), reinterpret_cast<const char*>(image), isTimeType(type) ? 6 : 8);
    const int ok = isTimeType(type) ? DATHMSToTime(text.get(), value)
                                    : DATYMDToDayPlain(text.get(), value);
    return ok == 1 ? 0 : -1;
}

// The heap check of the data I/O layer: the checker the session installed (none: the check is
// off), with this layer's mask.
constexpr int kDataIoHeapMask = 1;
void dataIoHeapCheck(const char* label) {
    if (LgcHeapCheck check = lgcHeapCheck()) check(label, kDataIoHeapMask);
}

// The monitor's step check, only while its step flag is set.
void dataIoStep(int point) {
    if (threadContext().monitorStep) zanDbgStepCheck(point);
}

}  // namespace

void installFieldServices() {
    FieldServices s;
    s.decToText = storedToText;
    s.decFromText = textToStored;
    s.dateToImage = dateImage;
    s.dateFromImage = dateValue;
    s.heapCheck = dataIoHeapCheck;
    s.debuggerStep = dataIoStep;
    cvtSetFieldServices(s);
    cvtSetSignedEbcdic(-1);
}
