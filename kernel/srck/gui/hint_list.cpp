// The base layer's forms of guiHints: a list of numbers and texts, and one text. The list maps
// onto the family's arguments in order: a number right before a text is that text's length
// (so -1 there still says "clear"), other numbers fill n[0], n[1], ... A list that does not fit
// the family's shape is traced and dropped.
#include <stdlib.h>

#include "kernel/srck/gui/gui_internal.h"
#include "kernel/traceutil/traceutil.h"

namespace {

struct Shape {
    int minNumbers, maxNumbers, minTexts, maxTexts;
};

Shape shapeOf(int hint) {
    switch (hintInfo(hint).family) {
    case HintFamily::Message:
        return hint == GH_UMSG ? Shape{1, 2, 1, 1} : Shape{0, 0, 1, 1};
    case HintFamily::Flush:
    case HintFamily::Byte:
    case HintFamily::Number16:
    case HintFamily::LsUpdate:
    case HintFamily::ModeChange:
        return {1, 1, 0, 0};
    case HintFamily::Text1:
    case HintFamily::Text2:
    case HintFamily::TraceText:
    case HintFamily::ReportPrinter:
    case HintFamily::StreamName:
    case HintFamily::ModelImport:
    case HintFamily::WriteStream:
        return {0, 0, 1, 1};
    case HintFamily::FunctionName:
        return {0, 0, 1, 2};
    case HintFamily::ScreenEnd:
        return {2, 2, 0, 0};
    case HintFamily::ClearLs:
    case HintFamily::WidgetManip:
        return {4, 4, 0, 0};
    case HintFamily::StatusLine:
    case HintFamily::FieldData:
        return {2, 2, 1, 1};
    default:
        return {0, 9, 0, 3};
    }
}

}  // namespace

void guiHintList(int hint, const GuiHintArg* list, int count) {
    GuiHintArgs args;
    int numbers = 0, texts = 0;
    bool fits = count >= 0 && (count == 0 || list);
    for (int i = 0; fits && i < count; ++i) {
        const GuiHintArg& a = list[i];
        if (a.text) {
            if (texts == 3) {
                fits = false;
                break;
            }
            args.text[texts] = a.text;
            args.length[texts] = a.length;
            ++texts;
        } else if (i + 1 < count && list[i + 1].text) {
            // the length of the text that follows
            if (texts == 3) {
                fits = false;
                break;
            }
            args.text[texts] = list[i + 1].text;
            args.length[texts] = a.number;
            ++texts;
            ++i;
        } else {
            if (numbers == 9) {
                fits = false;
                break;
            }
            args.n[numbers++] = a.number;
        }
    }
    const Shape shape = shapeOf(hint);
    if (!fits || numbers < shape.minNumbers || numbers > shape.maxNumbers || texts < shape.minTexts ||
        texts > shape.maxTexts) {
        trace(gui(1), "guiHint: %02x='%s' -- %d numbers and %d texts do not fit the hint, dropped\n",
              hint & 0xFF, hintInfo(hint).name, numbers, texts);
        return;
    }
    guiHints(hint, args);
}

void guiHintText(int hint, const char* text, int length) {
    const Shape shape = shapeOf(hint);
    if (shape.maxTexts == 0 && shape.minNumbers == 1) {
        // a number given as its decimal text
        const GuiHintArg number{nullptr, 0, text ? int32_t(atoi(text)) : 0};
        guiHintList(hint, &number, 1);
        return;
    }
    if (shape.minTexts == 0 && shape.maxTexts == 0) {
        guiHintList(hint, nullptr, 0);
        return;
    }
    const GuiHintArg arg{text ? text : "", length, 0};
    guiHintList(hint, &arg, 1);
}
