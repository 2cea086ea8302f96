// Recording fakes of the base layer's neighbours, and small builders of test values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/base.h"

namespace basetest {

struct Recorded {
    std::vector<std::pair<int, std::vector<std::string>>> errors;
    std::vector<void*> offsets;
    std::vector<size_t> allocations;
    std::vector<int32_t> released;
    std::vector<std::pair<int, std::string>> hints;
    int setfcbCalls = 0;
    int failAllocation = 0;  // the n-th allocation from now fails (0: none)
    bool messagePending = false;
    bool guiMode = false;
    int session = -1;
    std::string stream;      // genfile bytes written, big-endian values
    size_t readAt = 0;       // read position in stream
};

Recorded& recorded();

// Installs the recording fakes for the test and restores the idle table afterwards.
class BaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Recorded& rec() { return recorded(); }
};

// A short string of capacity `cap` holding text, in caller storage of 2 + cap + 1 bytes.
class Str {
public:
    explicit Str(int cap, const std::string& text = "");
    ZMStr* get() { return reinterpret_cast<ZMStr*>(bytes_.data()); }
    std::string text() const;
private:
    std::vector<unsigned char> bytes_;
};

// A number of capacity `cap` in caller storage.
class Num {
public:
    explicit Num(int cap = 22);
    ZMNum* get() { return reinterpret_cast<ZMNum*>(bytes_.data()); }
    const ZMNum* get() const { return reinterpret_cast<const ZMNum*>(bytes_.data()); }
    // "Z" for zero, else [-]<digits>E<exponent>.
    std::string canonical() const;
    std::vector<unsigned char> bytes() const { return bytes_; }
private:
    std::vector<unsigned char> bytes_;
};

// stoN of text into a number of capacity cap, with the error flag cleared first.
Num parse(const std::string& text, int cap = 22);
// Ntos into a string of capacity 250.
std::string show(const ZMNum* n);
// Checks the invariants of a stored number; returns "" or what is wrong.
std::string invariantFault(const ZMNum* n);

}  // namespace basetest
