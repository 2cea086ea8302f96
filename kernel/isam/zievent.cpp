/*
 * Converts the engine's numeric report types and optional C-string inserts into a single platform
 * event-log call; the error shortcut goes through the same function with one decimal insert or
 * none.
 */
#include "kernel/isam/zievent.h"

#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"

void ziReportEvent(int type, uint32_t id, int count, const char* const* inserts) {
    using platform::eventlog::Type;
    const Type t = type == 1 ? Type::Information : type == 2 ? Type::Warning : Type::Error;
    std::vector<std::string> texts;
    // A null insert becomes an empty text, so later inserts keep their positions.
    for (int i = 0; i < count; ++i) texts.emplace_back(inserts[i] ? inserts[i] : "");
    platform::eventlog::report("ZanIsam", t, id, texts);
}

void ziReportError(uint32_t id, int number) {
    if (number < 0) {
        ziReportEvent(3, id, 0, nullptr);
        return;
    }
    const std::string text = std::to_string(number);
    const char* insert = text.c_str();
    ziReportEvent(3, id, 1, &insert);
}
