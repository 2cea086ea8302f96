// The genfile fixture writer (tests/support/genfile_writer.h).
#include "tests/support/genfile_writer.h"

#include "kernel/base/thread_state.h"
#include "kernel/srck/loader/gfs_stream.h"

namespace kalvo::test {
namespace {

// Where the values go: a byte string, or the record stream.
class Sink {
public:
    // Lets the same put functions serve both uses. With `stream` true the values go to whichever
    // Gfs chain is open at the time and failures are counted; otherwise they collect in out_ and
    // the failure count stays 0.
    explicit Sink(bool stream) : stream_(stream) {}
    void byte(int v) {
        // The comparison adds 1 for a failed call and 0 for a good one; writing goes on after a
        // failure, so the total covers the whole chain.
        if (stream_) failures_ += GfsPutByte(v & 0xFF) < 0;
        else out_ += char(v & 0xFF);
    }
    void word(int v) {
        // The string form is big-endian: 0x0102 becomes 01, 02.
        if (stream_) failures_ += GfsPutWord(v & 0xFFFF) < 0;
        else { out_ += char(v >> 8 & 0xFF); out_ += char(v & 0xFF); }
    }
    void longword(int32_t v) {
        if (stream_) {
            failures_ += GfsPutLong(v) < 0;
        } else {
            // Shifting the unsigned copy gives the two's complement bytes of a negative value: -2
            // becomes FF FF FF FE.
            const uint32_t u = uint32_t(v);
            for (int shift = 24; shift >= 0; shift -= 8) out_ += char(u >> shift & 0xFF);
        }
    }
    void bytes(const std::string& s) {
        if (s.empty()) return;
        if (stream_) failures_ += GfsPutBytes(s.data(), int(s.size())) < 0;
        else out_ += s;
    }
    // A fixed-width text: cut or padded with blanks.
    void text(const std::string& s, size_t width) {
        std::string t = s.substr(0, width);
        t.resize(width, ' ');
        bytes(t);
    }
    const std::string& out() const { return out_; }
    int failures() const { return failures_; }

private:
    bool stream_;
    std::string out_;
    int failures_ = 0;
};

// Writes each property as its id followed by either a counted block or a type byte and a value. No
// byte says which form was chosen, and 0xFFFF ends the list, so it cannot serve as an id.
void putProps(Sink& s, const GenProps& props) {
    for (const GenProp& p : props) {
        s.word(p.id);
        if (p.block) {
            s.longword(int32_t(p.bytes.size()));
            s.bytes(p.bytes);
        } else {
            s.byte(p.dataType);
            s.longword(p.value);
        }
    }
    s.word(0xFFFF);
}

// Writes the fixed header values and then the variable parts whose sizes they announce. Several
// widths and fields depend on the revision, so the order and the conditions here must stay in step
// with what the loader reads.
void putHeader(Sink& s, const GenFunction& f) {
    const int rev = f.revision;
    s.text(f.version, 8);
    s.text(f.date, 8);
    s.text(f.time, 6);
    s.word(f.filler);
    // A set nelem replaces the real count, which lets a fixture announce a number of descriptors
    // other than the one putChainA writes.
    s.word(f.nelem ? *f.nelem : int(f.descriptors.size()));
    s.longword(f.lgcsiz);
    s.word(f.lgcnamsz);
    if (rev >= 4) s.word(f.nlgc);
    else s.byte(f.nlgc);
    s.byte(f.nflds);
    s.byte(f.filcnt);
    s.byte(f.nls);
    s.word(f.fnAuxLgc);
    s.word(f.fnPostLgc);
    s.word(f.fmtsiz);
    if (rev >= 4) s.word(f.resvsiz ? *f.resvsiz : int(f.globals.size()));
    if (rev >= 2 && f.extendedFormat) {
        s.byte(f.fmtOptions[0]);
        s.byte(f.fmtOptions[1]);
    }
    s.byte(f.nfmt);
    s.byte(f.unused);
    s.byte(f.rptStrCap);
    s.byte(f.fnopt1);
    s.byte(f.fnopt2);
    s.word(f.parmsz);
    s.word(f.nglfun);
    s.word(f.glfunsz);
    if (rev < 4)
        for (uint8_t b : f.skipped) s.byte(b);
    if (rev >= 2) {
        s.word(f.rbinfoSize);
        s.word(f.tagnameSize);
    }
    s.word(f.menuFlags);
    // This size comes ahead of the LS bytes, while the tables it measures follow them.
    s.word(int(f.stringTables.size()));
    s.bytes(f.lsBytes);
    s.bytes(f.stringTables);
    s.bytes(f.formatBytes);
    if (rev >= 4) putProps(s, f.props);
}

// Writes the header, then descriptors, initial values, globals, string table, data items and cross
// references. f.stop can cut the chain short at two points to produce a truncated record.
void putChainA(Sink& s, const GenFunction& f) {
    putHeader(s, f);
    const size_t descriptors =
        f.stop == GenStop::kInsideDescriptors ? size_t(f.descriptorsWritten) : f.descriptors.size();
    // With five descriptors and descriptorsWritten 3, a kInsideDescriptors fixture gets three
    // words and ends there, though the header still announces five unless nelem is set. The second
    // bound keeps a larger descriptorsWritten inside the vector.
    for (size_t i = 0; i < descriptors && i < f.descriptors.size(); ++i) s.word(f.descriptors[i]);
    if (f.stop == GenStop::kInsideDescriptors) return;
    for (const GenInitial& v : f.initials) {
        s.longword(v.position);
        s.byte(int(v.value.size()));
        s.bytes(v.value);
    }
    // Takes the place of a further initial value's position and so closes that list; the fixture
    // chooses the value.
    s.longword(f.initialsEnd);
    for (const GenGlobal& g : f.globals) {
        s.longword(g.position);
        s.word(g.descriptor);
        s.byte(int(g.name.size()));
        s.bytes(g.name);
    }
    // A zero position closes the globals, so no global may have position 0.
    s.longword(0);
    if (f.stop == GenStop::kAfterGlobals) return;
    if (f.revision >= 4) {
        s.longword(int32_t(f.stringTableObject.size()));
        s.bytes(f.stringTableObject);
    }
    for (const GenDataItem& d : f.dataItems) {
        s.word(d.id);
        if (d.id >= 1 && d.id <= 7) s.word(d.value);  // other ids carry no value
    }
    // Id 0 closes the data items.
    s.word(0);
    for (uint16_t x : f.lsXref) s.word(x);
}

// Writes references whose shape follows from their own bits: bit 31 of the position adds a
// subscript, and list.leading puts an extra word in front of each entry. The trailer word closes
// the list.
void putRefList(Sink& s, const GenRefList& list) {
    for (const GenRef& r : list.entries) {
        if (list.leading) s.word(r.lead);
        s.longword(int32_t(r.position));
        const bool subscripted = (r.position & 0x80000000u) != 0;
        if (subscripted) s.longword(int32_t(r.subscript));
        // A literal follows when the leading word has bit 15 and the subscript is absent or
        // negative. Lead 0x8001 with a subscript of 4 therefore writes no literal.
        if (list.leading && (r.lead & 0x8000) && (!subscripted || int32_t(r.subscript) < 0)) {
            s.word(int(r.literal.size()));
            std::string text = r.literal;
            // The count written above is the unpadded length, while the text itself fills whole
            // words: "ABC" gives the count 3 and then four bytes.
            if (text.size() % 2) text += '\0';
            s.bytes(text);
        }
    }
    s.word(list.trailer);
}

// From revision 4 a literal is a 32-bit handle; earlier revisions carry the text inline behind a
// one-byte length.
void putLit(Sink& s, int rev, const GenLit& l) {
    if (rev >= 4) {
        s.longword(l.handle);
        return;
    }
    s.byte(int(l.text.size()));
    s.bytes(l.text);
}

// Bit 31 of the position announces the subscript, so a plain position takes 4 bytes and a
// subscripted one 8.
void putChain(Sink& s, const GenChain& c) {
    s.longword(int32_t(c.position));
    if (c.position & 0x80000000u) s.longword(int32_t(c.subscript));
}

// Writes one LS. The sections depend on three things: screen or non-screen function, the revision,
// and bits in the LS's own flag bytes, which go out first so that a reader can decide what
// follows.
void putLs(Sink& s, const GenFunction& f, const GenLs& ls) {
    const int rev = f.revision;
    const bool screen = !f.nonScreen;
    for (uint8_t b : ls.flags) s.byte(b);
    if (screen) s.word(ls.screenValue);
    for (uint16_t v : ls.values) s.word(v);
    const bool window = screen && (ls.flags[0] & 0x40);
    std::string layout = ls.layout;
    // A window has 14 layout bytes and other LSs have 9; a shorter or longer fixture string is
    // padded with zeros or cut to fit.
    layout.resize(window ? 14 : 9, '\0');
    s.bytes(layout);
    if (window) {
        s.word(ls.titleValue);
        s.byte(int(ls.title.size()));
        s.bytes(ls.title);
    }
    if (screen) {
        for (uint8_t b : ls.geometry) s.byte(b);
        s.byte(int(ls.caption.size()));
        s.bytes(ls.caption);
        if (ls.flags[4] & 0x80) putLit(s, rev, ls.literal1);
        putLit(s, rev, ls.literal2);
        if (ls.flags[0] & 0x40)
            for (uint8_t b : ls.windowBytes) s.byte(b);
    }
    if (rev >= 4) putProps(s, ls.props);
    // Already encoded bytes, copied as they are; genFileList yields such a list, with its closing
    // 255.
    s.bytes(ls.files);
    putChain(s, ls.chain);
    if (!screen && f.extendedFormat && rev >= 2)
        for (uint8_t b : ls.extLayout) s.byte(b);
    if (!screen) {
        for (const GenRptCtl& c : ls.reportControls) {
            s.byte(c.flags);
            s.byte(c.format);
            putChain(s, c.element);
            s.byte(c.spos);
            s.byte(c.epos);
            s.word(c.value);
            s.byte(c.bytes[0]);
            s.byte(c.bytes[1]);
            s.word(c.values[0]);
            s.word(c.values[1]);
            s.byte(c.byte1);
            if (rev >= 2) s.byte(c.byte2);
            s.byte(c.text ? 1 : 0);
            if (c.text) {
                s.byte(int(c.text->size()));
                s.bytes(*c.text);
            }
        }
        // Ends the report controls in place of another control's flags byte, so those flags must
        // not be 255.
        s.byte(255);
    } else {
        s.byte(int(ls.fnkeys.size()));
        for (const GenFnKey& k : ls.fnkeys) {
            s.byte(k.b0);
            s.byte(k.b1);
            s.word(k.value);
            s.byte(k.b4);
        }
        // The names and usage texts are single strings with 16-bit lengths, separate from the key
        // entries above.
        s.word(int(ls.fnkeyNames.size()));
        s.bytes(ls.fnkeyNames);
        s.word(int(ls.fnkeyUsage.size()));
        s.bytes(ls.fnkeyUsage);
    }
    // Either bit brings in this block. Its chains run until a zero position, so no part may have
    // position 0.
    if (ls.flags[0] & (0x08 | 0x10)) {
        s.byte(ls.rcb.bytes[0]);
        s.byte(ls.rcb.bytes[1]);
        s.word(ls.rcb.value);
        for (const GenChain& p : ls.rcb.parts) putChain(s, p);
        s.longword(0);
        s.byte(ls.rcb.last);
    }
}

// Writes one field specification. Both kinds of function share the opening up to the option data;
// a non-screen field then ends early, while a screen field goes on with its attributes, literals,
// text and radio group.
void putField(Sink& s, const GenFunction& f, const GenField& d) {
    const int rev = f.revision;
    const bool screen = !f.nonScreen;
    for (uint8_t b : d.flags) s.byte(b);
    putChain(s, d.element);
    s.byte(d.line);
    s.byte(d.column);
    if (rev >= 2) s.word(d.value1);
    else s.byte(d.value1);
    s.word(d.value2);
    // Bit 0x04 says that option data exists and bit 0x20 picks its form: flags[1] of 0x24 writes a
    // chain, 0x04 writes two bytes, and 0x20 alone writes nothing.
    if (d.flags[1] & 0x04) {
        if (d.flags[1] & 0x20) putChain(s, d.optionPosition);
        else {
            s.byte(d.optionBytes[0]);
            s.byte(d.optionBytes[1]);
        }
    }
    if (!screen) {
        // A non-screen field: the closing bytes, the height of type D, then its properties.
        s.byte(d.closing[0]);
        s.byte(d.closing[1]);
        if (f.extendedFormat) s.byte(d.reportHeight);
        if (rev >= 4) putProps(s, d.props);
        return;
    }
    if (!(d.flags[1] & 0x01)) s.byte(d.fieldByte);
    s.word(d.ten[0]);
    s.word(d.ten[1]);
    s.byte(d.tenBytes[0]);
    s.byte(d.tenBytes[1]);
    s.word(d.ten[2]);
    s.byte(d.tenBytes[2]);
    s.byte(d.tenBytes[3]);
    if (rev >= 2) {
        s.byte(d.objType);
        s.word(d.guiAttrs);
    }
    s.byte(d.alignCode);
    if (d.flags[3] & 0x08) {
        const uint8_t variable[2] = {0x02, 0x08};
        for (int i = 0; i < 2; ++i) {
            // Each of the two slots picks its form by its own bit: flags[4] of 0x02 writes the
            // first as a variable's chain and the second as a literal.
            if (d.flags[4] & variable[i]) putChain(s, d.dynVar[i]);
            else putLit(s, rev, d.dynLit[i]);
        }
    }
    putLit(s, rev, d.literal1);
    if (rev >= 3) putLit(s, rev, d.literal3);
    s.byte(d.byte2);
    // From revision 2 the height is unconditional; before that it needs bit 0x01 of flags[3].
    if ((d.flags[3] & 0x01) || rev >= 2) s.byte(d.height);
    if (rev >= 2) {
        s.byte(d.ignored[0]);
        s.byte(d.ignored[1]);
        s.word(d.fldtag);
        s.word(d.assocFld);
    }
    putLit(s, rev, d.literal2);
    if (rev >= 2) {
        s.byte(0);
        s.byte(d.byte3);
    }
    s.byte(d.byte4);
    s.word(d.values5[0]);
    s.word(d.values5[1]);
    // Without text a lone zero word is written and textValue is ignored, so a field that has text
    // needs a textValue other than 0 to be told apart.
    if (d.text.empty()) {
        s.word(0);
    } else {
        s.word(d.textValue);
        s.byte(int(d.text.size()));
        s.bytes(d.text);
    }
    s.byte(d.closing[0]);
    s.byte(d.closing[1]);
    if (rev >= 2) {
        // A byte of 0 or 1 says whether a radio group follows. Inside the group each button is
        // preceded by 1, and a 0 ends the buttons.
        if (!d.radio) {
            s.byte(0);
        } else {
            const GenRadioGroup& g = *d.radio;
            s.byte(1);
            s.byte(g.byte);
            s.byte(g.ignored);
            s.byte(g.style);
            putLit(s, rev, g.caption);
            s.word(g.ignoredWord);
            for (const GenRadioButton& b : g.buttons) {
                s.byte(1);
                s.word(b.value);
                putLit(s, rev, b.label);
                putLit(s, rev, b.tooltip);
            }
            s.byte(0);
        }
    }
    if (rev >= 4) putProps(s, d.props);
}

// Writes the numbered logic blocks, a zero number that ends them, and then the names. Block
// numbers, and the zero with them, take one byte in revision 4 and a word otherwise, so a block
// numbered 0 would end the list early.
void putLogic(Sink& s, const GenFunction& f) {
    const bool rev4 = f.revision == 4;
    for (const GenLogicBlock& b : f.logic) {
        if (rev4) s.byte(b.number);
        else s.word(b.number);
        // A set length replaces the real one, so a fixture can announce more or less code than it
        // holds.
        s.word(b.length ? *b.length : int(b.code.size()));
        s.bytes(b.code);
    }
    if (rev4) s.byte(0);
    else s.word(0);
    // The number of names comes from nlgc and not from the vector: nlgc 3 with one name writes
    // that name and two zero lengths, and surplus names are left out.
    for (int i = 0; i < f.nlgc; ++i) {
        const std::string name = size_t(i) < f.logicNames.size() ? f.logicNames[size_t(i)] : std::string();
        s.byte(int(name.size()));
        s.bytes(name);
    }
}

// Writes the LSs, fields, toolbar section, logic, parameters and global functions in that order.
// The logic section depends on nlgc, which chain A's header also carries, so blocks in f.logic are
// left out when nlgc is 0.
void putChainD(Sink& s, const GenFunction& f) {
    for (const GenLs& ls : f.lss) putLs(s, f, ls);
    if (!f.update)  // an update function has no field specifications
        for (const GenField& d : f.fields) putField(s, f, d);
    for (int group = 0; group < 4; ++group) s.word(0xFFFF);  // an empty toolbar section
    if (f.nlgc != 0) putLogic(s, f);
    s.word(f.parameterCount);
    if (f.parameterCount != 0) putRefList(s, f.parameters);
    for (const GenGlobalFunction& g : f.globalFunctions) {
        s.word(g.number);
        s.word(g.countWord);
        // The low 15 bits are the count and bit 15 asks for leading words: 0x8003 announces three
        // references with them, while 0x8000 has a zero count and is followed by one value
        // instead. The entries come from g.refs, whose number is not checked against the count.
        if ((g.countWord & 0x7FFF) != 0) {
            // Copied because f is const and `leading` has to follow the count word, whatever the
            // fixture set.
            GenRefList refs = g.refs;
            refs.leading = (g.countWord & 0x8000) != 0;
            putRefList(s, refs);
        } else {
            s.word(g.value);
        }
    }
}

void putGroupObject(Sink& s, int rev, const GenGroupObject& o) {
    s.byte(o.alignCode);
    if (rev >= 3) s.word(o.flags);
    else s.byte(o.flags);
    putLit(s, rev, o.literal);
    if (rev >= 3) putLit(s, rev, o.third);
    s.byte(o.style);
    // From revision 2 this byte is unconditional; before that it needs a flag bit above 0x7F.
    if ((o.flags & ~0x7F) || rev >= 2) s.byte(o.further);
    if (rev >= 2) {
        s.word(o.objectFlags);
        s.word(o.value);
        s.word(o.tag);
        s.byte(o.lastByte);
    }
    // Any of these three bits brings in the pair. Bits 0x10 and 0x08 then choose variable or
    // literal for each half separately: flags 0x30 gives a variable first and a literal second.
    if (o.flags & (0x20 | 0x80 | 0x1000)) {
        if (o.flags & 0x10) putChain(s, o.secondVar);
        else putLit(s, rev, o.secondLit);
        if (o.flags & 0x08) putChain(s, o.mainVar);
        else putLit(s, rev, o.mainLit);
    }
    if (rev >= 4) {
        s.byte(o.valueLength);
        if (o.valueLength) s.longword(o.valueHandle);
    } else {
        s.byte(int(o.valueText.size()));
        s.bytes(o.valueText);
    }
    // From revision 2 an empty value is followed by a chain, so the length byte tells a reader
    // whether to expect one.
    const bool length0 = rev >= 4 ? o.valueLength == 0 : o.valueText.empty();
    if (length0 && rev >= 2) putChain(s, o.valueRef);
    if (rev >= 4) putProps(s, o.props);
}

void putScreenFormat(Sink& s, int rev, const GenScreenFormat& fmt) {
    for (const GenFormatObject& o : fmt.objects) {
        s.byte(o.objectByte);
        // Drops bit 7 except for the byte 128 itself, which would otherwise become 0: 254 becomes
        // 126 and 133 becomes 5. The values 126 and 128 mark an object with its own layout; others
        // start a group of objects.
        const int h = o.objectByte == 128 ? 128 : (o.objectByte & 0x7F);
        if (h == 126 || h == 128) {
            for (uint8_t b : o.layout) s.byte(b);
            s.word(o.position);
            if (rev >= 2) {
                s.byte(o.flagByte);
                s.byte(o.option);
                s.word(o.tag);
                putLit(s, rev, o.text);
            }
            if (rev >= 4) putProps(s, o.props);
            continue;
        }
        s.word(o.position);
        for (const GenGroupObject& g : o.objects) {
            s.byte(g.column);
            putGroupObject(s, rev, g);
        }
        // Ends the group in place of a column, so a column must not be 0.
        s.byte(0);
    }
    // The closing byte tells whether a line table follows: 127 for yes, 255 for no.
    if (fmt.lineTable) {
        s.byte(127);
        s.bytes(*fmt.lineTable);
    } else {
        s.byte(255);
    }
}

// Writes the report lines, each with its items. A zero kind ends a line and 255 ends the format,
// so neither may appear as an item's kind or as a line byte respectively.
void putReportFormat(Sink& s, const GenFunction& f, const GenReportFormat& fmt) {
    const int rev = f.revision;
    if (rev >= 2 && f.extendedFormat)
        for (uint8_t b : fmt.header) s.byte(b);
    for (const GenReportLine& line : fmt.lines) {
        s.byte(line.lineByte);
        for (const GenReportItem& it : line.items) {
            s.byte(it.kind);
            if (!it.field) {
                if (rev >= 4) {
                    s.byte(it.textLength);
                    s.longword(it.handle);
                } else {
                    s.byte(int(it.text.size()));
                    s.bytes(it.text);
                }
                continue;
            }
            // This zero sits where a text item has its length and so marks a field. A text item
            // therefore needs a length other than 0.
            s.byte(0);
            s.byte(it.itemByte);
            putChain(s, it.element);
            s.byte(it.byte);
            if (it.itemByte & 0x04) {
                if (it.itemByte & 0x20) putChain(s, it.extraRef);
                else {
                    s.byte(it.extra[0]);
                    s.byte(it.extra[1]);
                }
            }
        }
        s.byte(0);
    }
    s.byte(255);
}

// `e` counts from 1; a number outside the formats writes nothing.
void putChainH(Sink& s, const GenFunction& f, int e) {
    if (f.nonScreen) {
        if (e >= 1 && e <= int(f.reportFormats.size())) putReportFormat(s, f, f.reportFormats[size_t(e - 1)]);
    } else if (e >= 1 && e <= int(f.screenFormats.size())) {
        putScreenFormat(s, f.revision, f.screenFormats[size_t(e - 1)]);
    }
}

void putChainO(Sink& s, const GenSso& o) {
    s.word(o.recordId);
    s.word(int(o.params.size()));
    for (uint16_t p : o.params) s.word(p);
    s.word(o.paramsEnd);
    int pairs = 0;
    for (const GenSsoName& n : o.names) pairs += int(n.pairs.size());
    // The total spans all names, so names with 2 and 3 pairs give 5 unless pairTotal overrides it.
    // It precedes the names, which is why the pairs are counted in a separate pass.
    s.word(o.pairTotal ? *o.pairTotal : pairs);
    s.word(int(o.names.size()));
    for (const GenSsoName& n : o.names) {
        s.word(n.recordId);
        s.word(n.value);
        s.word(int(n.pairs.size()));
        for (const auto& [a, b] : n.pairs) {
            s.longword(a);
            s.longword(b);
        }
        s.word(n.end);
    }
    s.word(o.namesEnd);
    // Without mapsId the chain simply ends after the names.
    if (!o.mapsId) return;
    s.word(*o.mapsId);
    s.word(int(o.maps.size()));
    for (const GenSsoMap& m : o.maps) {
        s.word(m.recordId);
        s.word(m.index);
        s.word(int(m.params.size()));
        for (uint16_t p : m.params) s.word(p);
        s.word(m.end);
    }
    s.word(o.mapsEnd);
}

// Has neither count nor terminator: the list ends where the chain ends.
void putChainY(Sink& s, const std::vector<GenClientProp>& props) {
    for (const GenClientProp& p : props) {
        s.word(p.id);
        s.byte(p.kind);
        s.byte(p.client);
    }
}

void putChainZ(Sink& s, const std::vector<GenTagPos>& tags) {
    s.word(int(tags.size()));
    for (const GenTagPos& t : tags) {
        s.word(int(t.name.size()));
        s.bytes(t.name);
        s.longword(t.position);
    }
}

}  // namespace

std::string genChainH(const GenFunction& f, int e) {
    Sink s(false);
    putChainH(s, f, e);
    return s.out();
}

// Returns an empty string when the function has no sso data.
std::string genChainO(const GenFunction& f) {
    Sink s(false);
    if (f.sso) putChainO(s, *f.sso);
    return s.out();
}

std::string genProps(const GenProps& props) {
    Sink s(false);
    putProps(s, props);
    return s.out();
}

std::string genChainA(const GenFunction& f) {
    Sink s(false);
    putChainA(s, f);
    return s.out();
}

std::string genChainD(const GenFunction& f) {
    Sink s(false);
    putChainD(s, f);
    return s.out();
}

// The logic section alone, written even when nlgc is 0, where putChainD would skip it.
std::string genLogicPart(const GenFunction& f) {
    Sink s(false);
    putLogic(s, f);
    return s.out();
}

// Writes the chains one after another under the owner f.name and returns the number of failed
// calls, 0 when all went well. The put calls take no handle, so each chain must be closed before
// the next is opened. A failure does not stop the remaining chains.
int writeGenfile(const GenFunction& f) {
    GfsSetOwner(f.name.c_str());
    int failures = 0;
    {
        failures += GfsOpen('A', ' ', 'w') < 0;
        Sink s(true);
        putChainA(s, f);
        failures += s.failures();
        failures += GfsClose() < 0;
    }
    if (f.writeD) {
        failures += GfsOpen('D', ' ', 'w') < 0;
        Sink s(true);
        putChainD(s, f);
        failures += s.failures();
        failures += GfsClose() < 0;
    }
    const size_t formats = f.nonScreen ? f.reportFormats.size() : f.screenFormats.size();
    // Format e is stored under the subtype formatBytes[e - 1]: with formatBytes "AB" the second
    // format becomes chain H, subtype B. Formats without a matching byte are not written.
    for (size_t e = 1; e <= formats && e <= f.formatBytes.size(); ++e) {
        failures += GfsOpen('H', f.formatBytes[e - 1], 'w') < 0;
        Sink s(true);
        putChainH(s, f, int(e));
        failures += s.failures();
        failures += GfsClose() < 0;
    }
    // Opens, fills and closes one optional chain with a blank subtype, adding its failures to the
    // same total.
    auto chain = [&](char type, auto put) {
        failures += GfsOpen(type, ' ', 'w') < 0;
        Sink s(true);
        put(s);
        failures += s.failures();
        failures += GfsClose() < 0;
    };
    if (f.clientProps) chain('Y', [&](Sink& s) { putChainY(s, *f.clientProps); });
    if (f.sso) chain('O', [&](Sink& s) { putChainO(s, *f.sso); });
    if (f.tagNames) chain('Z', [&](Sink& s) { putChainZ(s, *f.tagNames); });
    return failures;
}

std::string readChain(char type, char subtype) {
    if (GfsOpen(type, subtype, 'r') != 0) {
        setErrorFlag(false);
        return "<none>";
    }
    std::string out;
    // The flag is tested after each read and before the byte is stored, so the result of the read
    // that hits the end is dropped.
    for (int b = GfsGetByte(); !errorFlag(); b = GfsGetByte()) out.push_back(char(uint8_t(b)));
    // The loop ends by the thread's error flag being set; clearing it keeps that from looking like
    // a failure to later code.
    setErrorFlag(false);
    GfsClose();
    return out;
}

}  // namespace kalvo::test
