// Numbers for tests: a ZMNum of a given capacity built from text, shown as text Python's
// Decimal reads, with a recorder of the kernel errors the operations report. The invariant
// check is the base layer's (basetest::invariantFault).
#pragma once

#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/base/base_test_util.h"

namespace kalvo::test {

// A number with 4 readable bytes in front of it, as numbers in data areas have.
class TestNum {
public:
    explicit TestNum(int capacity, const std::string& text = "") {
        zmlayout::numInit(raw_ + 4, capacity);
        if (!text.empty()) set(text);
    }
    ZMNum* get() { return reinterpret_cast<ZMNum*>(raw_ + 4); }
    const ZMNum* get() const { return reinterpret_cast<const ZMNum*>(raw_ + 4); }
    void set(const std::string& text) {
        ZMStrBuffer<250> s;
        ZMStrAssignN(s.get(), text.data(), int(text.size()));
        setErrorFlag(false);
        stoN(s.get(), get());
    }
    // "-0.123E4" form, "0" for zero.
    std::string decimal() const {
        const ZMNum* n = get();
        if (zmlayout::numIsZero(n)) return "0";
        std::string s = zmlayout::numNegative(n) ? "-0." : "0.";
        for (int i = 0; i < zmlayout::numCount(n); ++i) s += char('0' + zmlayout::numDigit(n, i));
        return s + "E" + std::to_string(zmlayout::numExponent(n));
    }
    // The value's bytes in hexadecimal.
    std::string bytesHex() const {
        std::string out;
        char b[4];
        for (int i = 0; i < zmlayout::numSize(zmlayout::numCapacity(get())); ++i) {
            snprintf(b, sizeof b, "%02x", raw_[4 + i]);
            out += b;
        }
        return out;
    }

private:
    alignas(8) unsigned char raw_[4 + 4 + 12] = {};
};

// Records every kernel error reported while it lives.
class ErrorRecorder {
public:
    ErrorRecorder() {
        current() = this;
        BaseNeighbours table;
        table.sysError = [](int number, const char* const*, int) {
            if (current()) current()->numbers.push_back(number);
        };
        saved_ = setBaseNeighbours(table);
    }
    ~ErrorRecorder() {
        setBaseNeighbours(saved_);
        current() = nullptr;
    }
    std::vector<int> numbers;


private:
    static ErrorRecorder*& current() {
        static ErrorRecorder* recorder = nullptr;
        return recorder;
    }
    BaseNeighbours saved_;
};

}  // namespace kalvo::test
