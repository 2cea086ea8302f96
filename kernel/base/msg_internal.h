// Helpers the message layer's sources share (not for other layers).
#pragma once

#include <initializer_list>

#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"

namespace msg_internal {

// Whether a GUI client is attached.
bool gui();
// Sends one hint to a GUI client (nothing without one).
void hint(int number, std::initializer_list<GuiHintArg> args = {});
// The current function's name (@CURFUNCT of the running level, else the name the record areas
// key with), terminated, at most 32 characters.
const char* functionName(char (&out)[33]);
// Literal `number` of the session as a terminated text ("" when it was not loaded).
const char* literalText(int number);

}  // namespace msg_internal
