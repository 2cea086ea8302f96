// The client entries' logic ids (gen_client.h).
#include "kernel/srck/generator/gen_client.h"

#include <stdint.h>

#include <string>

#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"

namespace {

constexpr int kNameWidth = 33;
// Two numeric fields.
const uint8_t kClientDescriptor[] = {0x02, 0xFE, 0x00};

}  // namespace

const RepoFileRow genClientFileRow = {
    "CLIENT", kNameWidth + 3, kClientDescriptor, sizeof kClientDescriptor, false, false};

void genClientLogicIds() {
    // The entries are read in key order, which is their number order: an entry missing between
    // two others leaves the later ones in.
    GenRecScan scan(kGenClientFile, genKeyPart(genFunctionKey(), kNameWidth));
    while (scan.next() == 1) {
        genLgcNum(genRecNumber(kGenClientFile, 1));
        genLgcNum(genRecNumber(kGenClientFile, 2));
    }
}
