// A report device: what the report output of a session writes through. Only the fields the bus
// report output uses are here yet; the report devices add the rest.
#pragma once

#include <stdint.h>

struct ReportDevice {
    // The output format: 0 plain with line control, 1 delimited, 2 XML. A bus report's header
    // carries it as decimal text.
    int32_t outputMode = 0;
    // The device's output handle once opened: the bus report handle 1000, -1 when it could not
    // be opened.
    int32_t openStatus = -1;
};
