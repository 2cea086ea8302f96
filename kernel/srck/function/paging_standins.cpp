// Stand-ins of the paging area (paging_standins.h).
#include "kernel/srck/function/paging_standins.h"

#include <string>

#include "kernel/srck/function/fncall_seams.h"

namespace {
thread_local std::map<int, PagingGeometry> tGeometry;
}

// Hands out the map itself, so an entry set through it is what pagGeometry answers on the same
// thread.
std::map<int, PagingGeometry>& pagingGeometryControl() { return tGeometry; }

// Looks up with find, so asking adds no entry; an LS without one gets a default PagingGeometry.
PagingGeometry pagGeometry(int ls) {
    auto it = tGeometry.find(ls);
    return it == tGeometry.end() ? PagingGeometry{} : it->second;
}

void pagExpand(int expand, int adjust) {
    fnRecordSeam("pagExpand " + std::to_string(expand) + " " + std::to_string(adjust));
}

void pagcyc(int reentry) { fnRecordSeam("pagcyc " + std::to_string(reentry)); }
