// A report device: what the report output of a session writes through. Only the fields the bus
// report output and the page engine use are here yet; the report devices add the rest.
#pragma once

#include <stdint.h>

struct ReportDevice {
    // The output format: 0 plain with line control, 1 delimited, 2 XML. A bus report's header
    // carries it as decimal text.
    int32_t outputMode = 0;
    // The device's output handle once opened: the bus report handle 1000, -1 when it could not
    // be opened.
    int32_t openStatus = -1;
    // The device type (5: a device whose lines are cut to the layout's second width).
    int32_t type = 0;
    // The field delimiter of delimited output (1 to 4 bytes).
    uint8_t delimiter[4] = {','};
    int32_t delimiterLength = 1;
    // The line terminator that ends each written line (1 or 2 bytes).
    uint8_t lineTerminator[2] = {'\n'};
    int32_t lineTerminatorLength = 1;
};
