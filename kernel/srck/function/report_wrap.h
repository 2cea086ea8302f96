// The report's wrap queue: field values longer than their print width, printed one line more
// each time the report advances a line, broken at the field's width and, where the field allows
// it, after the last blank that fits. At most ten values are pending; state in the thread's
// WrapQueue (kernel/srck/context/report_state.h).
//
// Line breaks inside a value: CR LF or a lone LF ends the line and is consumed; a lone CR, like
// any other control character, prints as a blank.
#pragma once

#include <stdint.h>

struct WrapField;
struct ZMStr;

// Copies `length` bytes of `text` into a new entry, queues it and prints its first line. With a
// full queue reports error 716 and prints nothing (the copy is dropped at once).
void textQueueText(const WrapField& field, const uint8_t* text, int length, int owner);
// The same for a string value; `arrayRef` non-zero: the value is that whole array, its elements
// joined by CR LF.
void textQueueField(const WrapField& field, const ZMStr* value, int owner, uint32_t arrayRef = 0);
// Prints the next line of entry `index` and ends the entry when it is done.
void textQueuePrintLine(int index);
// Advances the report one line (rptNewLine) and prints one line of every entry.
void textQueueLine();
// While the queue holds entries / counted entries: textQueueLine().
void textQueueFlushAll();
void textQueueFlushCounted();
// Repeats textQueueLine() as long as counted entries were pending before the step.
void textQueueDrain();
// Advances until no entry queued at or after the first line of the format queue entry of `ls`
// and `level` is left.
void textQueueFlushTo(int ls, int level);
// Empties the queue.
void textQueueReset();
