// A host variable for statement tests: while it lives, the SQL layer's variable-field seam gives
// every variable reference one text field, "KALVO", of an area of its own; its end puts the
// previous seams back.
#pragma once

#include <stdint.h>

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

}  // namespace kalvo::test
