// What the screen levels and buffers need of the paging area, which is not here yet: its
// geometry (records across and down in both layouts, the rows per record, the record column
// step, the area's first row and column, the last field shown contracted) and the layout switch.
// Until the paging area lands these stand-ins answer the geometry a test set per LS (a paging LS
// with none set has one record of one row) and record their calls in the function call's record
// (fnSeamCalls, fncall_seams.h).
#pragma once

#include <map>

struct PagingGeometry {
    int across = 1;
    int downContracted = 1;
    int downExpanded = 1;
    int rowsContracted = 1;   // rows per record contracted
    int rowsExpanded = 1;     // rows per record expanded
    int columnStep = 0;       // columns between record columns
    int firstRow = 0;         // the paging area's first row and column in the format
    int firstColumn = 0;
    int lastContracted = 0;   // the last field shown contracted (0: the LS's last field)
};
// Per LS number, per thread.
std::map<int, PagingGeometry>& pagingGeometryControl();
// The geometry of paging LS `ls`.
PagingGeometry pagGeometry(int ls);
// Switches the paging layout (recorded "pagExpand <expand> <adjust>").
void pagExpand(int expand, int adjust);
// The paging cycle of the current paging LS (recorded "pagcyc <reentry>").
void pagcyc(int reentry);
