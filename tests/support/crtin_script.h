// A scripted field input in crtin's place: each visit of the field input takes the next entry of
// the script and leaves inptxt, inplen, exitkey and crtbits as the terminal's field input would,
// after running the entry's own step (a key to stack, a value to change). A visit past the end
// answers CANCEL; a pass that keeps asking long after that ends with the level's abort jump, so a
// runaway loop fails its test instead of hanging it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kalvo::test {

struct ScriptedVisit {
    std::string text;             // what was typed (at most 250 bytes)
    int crtbits = 0;              // the outcome bits: 1 CANCEL, 2 EOD, 4 FORWTAB ... 0x80 cleared
    int exitkey = 0;              // the key id that ended the input
    std::function<void()> step;   // runs before the outcome is left
};

// crtbits values of the keys.
inline constexpr int kCrtCancel = 0x01, kCrtEod = 0x02, kCrtForwtab = 0x04, kCrtBacktab = 0x08,
                     kCrtHelp = 0x10, kCrtNext = 0x20, kCrtPrev = 0x40, kCrtCleared = 0x80;

// Installs itself while it lives (one per thread at a time).
class CrtinScript {
public:
    explicit CrtinScript(std::vector<ScriptedVisit> visits);
    ~CrtinScript();
    CrtinScript(const CrtinScript&) = delete;
    CrtinScript& operator=(const CrtinScript&) = delete;

    // The field of each visit in order (0 for a plain prompt).
    const std::vector<int>& fields() const { return fields_; }
    // Visits past the end of the script.
    int overrun() const { return overrun_; }

private:
    static void visit(int withField);
    std::vector<ScriptedVisit> visits_;
    size_t next_ = 0;
    std::vector<int> fields_;
    int overrun_ = 0;
    void (*previous_)(int) = nullptr;
};

}  // namespace kalvo::test
