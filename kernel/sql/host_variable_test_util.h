// Host variables for statement tests. HostVariableArea: while it lives, the SQL layer's variable-field seam gives
// every variable reference one text field, "KALVO", of an area of its own; its end puts the
// previous seams back.
#pragma once

#include <stdint.h>

#include <map>

#include "kernel/sql/sql_neighbours.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {

class HostVariableArea {
public:
    HostVariableArea() : previous_(sqlNeighbours()) {
        field_ = area_.text(10);
        area_.set(field_, "KALVO");
        current() = this;
        SqlNeighbours table = previous_;
        table.varField = [](uint32_t) { return current()->area_.field(current()->field_); };
        setSqlNeighbours(table);
    }
    ~HostVariableArea() {
        setSqlNeighbours(previous_);
        current() = nullptr;
    }
    HostVariableArea(const HostVariableArea&) = delete;
    HostVariableArea& operator=(const HostVariableArea&) = delete;

private:
    static HostVariableArea*& current() {
        static HostVariableArea* area = nullptr;
        return area;
    }
    SqlNeighbours previous_;
    DataArea area_{4096};
    uint32_t field_ = 0;
};

// HostVariables: while it lives, references name variables of their own: 4 "C", X 12 "SMITH", Y 16
// "x", N 20 (the number 7), O 24 "ORDER BY NAME", S 28 "UPDATE CUST SET A = 'x';", W 32 the
// double-byte text "ORDER BY A"; any other reference none.
class HostVariables {
public:
    HostVariables() : previous_(sqlNeighbours()) {
        fields_[4] = area_.text(5);
        area_.set(fields_[4], "C");
        fields_[12] = area_.text(20);
        area_.set(fields_[12], "SMITH");
        fields_[16] = area_.text(20);
        area_.set(fields_[16], "x");
        fields_[20] = area_.number();
        area_.setNumber(fields_[20], "7");
        fields_[24] = area_.text(40);
        area_.set(fields_[24], "ORDER BY NAME");
        fields_[32] = area_.wide(20);
        area_.setWide(fields_[32], "ORDER BY A");
        fields_[28] = area_.text(60);
        area_.set(fields_[28], "UPDATE CUST SET A = 'x';");
        current() = this;
        SqlNeighbours table = previous_;
        table.varField = [](uint32_t ref) -> unsigned char* {
            const auto it = current()->fields_.find(ref);
            return it == current()->fields_.end() ? nullptr : current()->area_.field(it->second);
        };
        setSqlNeighbours(table);
    }
    ~HostVariables() {
        setSqlNeighbours(previous_);
        current() = nullptr;
    }

private:
    static HostVariables*& current() {
        static HostVariables* v = nullptr;
        return v;
    }
    SqlNeighbours previous_;
    DataArea area_{8192};
    std::map<uint32_t, uint32_t> fields_;
};

}  // namespace kalvo::test
