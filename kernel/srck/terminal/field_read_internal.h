// What the field input's files share: the fields of the current screen and the cycle services,
// through the installed seams or the thread's defaults (field_read.h).
#pragma once

#include <string>

#include "kernel/srck/terminal/field_read.h"

struct LSL;

bool fieldOf(int number, CrtField* out);
void fieldSelect(int number);
void fieldRange(int* first, int* last, int* rowFirst, int* rowLast);
int fieldService(const char* name, int a, int b);
int fieldServiceText(const char* name, const std::string& text, int a);
int fieldDateRead(const uint8_t* text, int length, const CrtField& field);
// The session literal that holds the end-of-page pause prompt.
constexpr int kPausePromptLiteral = 25;
// The maximum length of the next plain prompt's answer (inprompt sets it; 0 the default).
int& promptMaxLength();
