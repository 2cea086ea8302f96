// Stand-ins for the field editors that the terminal's field input runs (terminal/upcalls.h):
// each records its call in the function call's record and answers 0.
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/terminal/upcalls.h"

int editField() {
    fnRecordSeam("editField");
    return 0;
}

int textEdit() {
    fnRecordSeam("textEdit");
    return 0;
}

int choiceInput() {
    fnRecordSeam("choiceInput");
    return 0;
}
