// XML report output (report_xml.h).
#include "kernel/srck/function/report_xml.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/report_xsl.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceGen = TR_AREA_GEN * 16 + 8;
constexpr int kTraceXml = TR_AREA_REPORT * 16 + 4;
// Not 0, so that repFieldOut stops on it, and not negative, so that it can be told from the -1 of
// a failure.
constexpr int kLeftOut = 0x8001;

ReportDevice& device() { return sessionReportDevice(); }

void put(const std::string& text) {
    repBufAppend(device(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}
// What was put since the last call goes out as one record, so the place of this call decides where
// the document's lines end.
void endRecord() { repFlushBuf(); }

void indent(int count) {
    if (count > 0) put(std::string(size_t(count) * 4, ' '));
}

// The value is written as it is; escaping or checking it is up to the caller.
void attr(const std::string& name, const std::string& value) {
    put(" " + name + "=\"" + value + "\"");
}

bool special(char c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; }

// The length of a predefined reference starting at text[i] ("&amp;" ...), 0 when none.
int entityAt(const std::string& text, size_t i) {
    // Near the end of the text compare() sees just the characters that are left, so a cut "&am"
    // matches nothing and nothing is read past the end.
    static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
    for (const char* e : kEntities)
        if (text.compare(i, strlen(e), e) == 0) return int(strlen(e));
    return 0;
}

// The attribute check of mode 2: a value that would need escaping.
bool malformed(const std::string& value) {
    // A predefined reference is stepped over as a whole: "a &amp; b" passes, while "x&y" and "x<y"
    // are malformed. Numeric references are not in the list, so "&#10;" is malformed too.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '&') {
            const int n = entityAt(value, i);
            if (!n) return true;
            i += size_t(n) - 1;
        } else if (special(value[i])) {
            return true;
        }
    }
    return false;
}

// "x]]>y" is found at 1: "x" and the split sequence are appended, start moves to 4, and "y" with
// the closing "]]>" follows.
std::string cdata(const std::string& text) {
    std::string out = "<![CDATA[";
    size_t start = 0;
    for (size_t at; (at = text.find("]]>", start)) != std::string::npos; start = at + 3)
        out += text.substr(start, at - start) + "]]]]><![CDATA[>";
    return out + text.substr(start) + "]]>";
}

// Works in two passes, because an error element is a child and cannot stand inside the start tag.
// The first pass writes the good attributes and marks the malformed ones; the second ends the
// start tag and writes one KALVOError element for each marked attribute.
void xmlAttributes(XmlState& state, XmlTagInfo& tag) {
    ReportDevice& d = device();
    bool anyError = false;
    for (XmlAttrNode& a : tag.attributes) {
        a.formatError = false;
        if (a.value.empty() && a.omitWhenEmpty) continue;
        if (d.xmlAttrMode == 2 && malformed(a.value)) {
            a.formatError = anyError = true;
            continue;
        }
        attr(a.name, d.xmlAttrMode == 0 ? xmlEscapeAttr(a.value) : a.value);
        // A written attribute takes back the request for an empty element: XMLPrtTag then adds the
        // ">" itself, and repFieldOut closes with a full closing tag instead of "/>".
        state.elementOpen = 0;
    }
    if (!anyError) return;
    for (const XmlAttrNode& a : tag.attributes) {
        if (!a.formatError) continue;
        state.elementOpen = 0;
        // For the first error this ends the start tag, for a later one the "</KALVOError" before
        // it. The last closing tag is left without its ">", which XMLPrtTag adds; elementOpen must
        // be 0 for that.
        put(">");
        endRecord();
        // The depth is raised after the start tag is finished, so a child's level is still depth +
        // 1 here.
        if (state.indent) indent(state.depth + 1);
        put("<KALVOError");
        attr("type", "attribute_format_error");
        attr("name", a.name);
        put(">" + cdata(a.value) + "</KALVOError");
    }
}

}  // namespace

bool tagIsDefault(const XmlTagInfo& tag) {
    return tag.source == 1 || tag.source == 5 || tag.source == 8 || tag.source == 12 || tag.source == 13;
}

const char* xmlSourceText(int source) {
    switch (source) {
    case 0: return "@FLDXMLTAG";
    case 1: return "@FLDTAG";
    case 2: return "@LSRVNM";
    case 3: return "@LSRECXMLTAG";
    case 4: return "@LSXMLTAG";
    case 5: return "@LSTAG";
    case 6: return "@FUNXMLTAG";
    case 7: return "@TSKXMLTAG";
    case 8: return "GENERIC";
    case 12: return "@FUNCT";
    case 13: return "DFTLSREC";
    default: return "";
    }
}

const char* xmlKindName(int kind) {
    static const char* const kNames[] = {"task", "function", "cycle", "record", "field", "attribute"};
    return kind >= 0 && kind <= 5 ? kNames[kind] : "unknown";
}

// A value that is already escaped comes out unchanged: "a &amp; b" stays, while "x<\"y&z" becomes
// "x&lt;&quot;y&amp;z".
std::string xmlEscapeAttr(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '&') {
            const int n = entityAt(value, i);
            if (n) {
                out.append(value, i, size_t(n));
                i += size_t(n) - 1;
            } else {
                out += "&amp;";
            }
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int XMLRunChkInvalidChar(const char* name, int length) {
    // Shared end of both failures. The marker goes out behind the "<" that XMLPrtTag has already
    // put, and the record is flushed before the failure is noted. The error flag is set in a bus
    // session as well.
    auto fail = [&](int error, const std::string& marker, const char* insert) {
        put(marker);
        endRecord();
        if (isBusMode()) {
            XmlJobFailure& f = xmlJobFailure();
            f.status = 6;
            f.reason = 133;
            f.subCode = error;
        } else {
            ERRSysError(error, {insert, std::string(name, length).c_str()});
        }
        setErrorFlag(true);
        return -1;
    };
    // The comparison ignores case and comes before the character check, so "XML 1" gives error 631
    // and not 632 for its blank. An empty name passes both checks and returns 0.
    if (length >= 3 && strncasecmp(name, "xml", 3) == 0) return fail(631, "<<<<<<" + std::string(name, length), "");
    for (int i = 0; i < length; ++i) {
        const unsigned char c = uint8_t(name[i]);
        if (c >= 0x80 && c < 0xC0) continue;  // a byte of a multi-byte character
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
        // Digits, "-" and "." are refused in first place: "9x" fails at index 0, "ok-1.a" passes.
        const bool ok = letter || c == ':' || c == '_' || (i > 0 && (c == '-' || c == '.' || (c >= '0' && c <= '9')));
        if (!ok) {
            trace(kTraceGen, "XMLRunChkInvalidChar: invalid char '%c' (0x%.2x) in %.*s'\n", c, c, length, name);
            const char bad[2] = {char(c), 0};
            return fail(632, "<<<<<< INVALID " + std::string(name, length) + " >>>>>>", bad);
        }
    }
    return length;
}

void repXslInitError(int code, const char* stylesheet) {
    const int error = code == 1 ? 810 : code == 2 ? 811 : code == 3 ? 812 : code == 4 ? 813 : 814;
    // A bus session gets the failure in its job record and no error message.
    if (isBusMode()) {
        XmlJobFailure& f = xmlJobFailure();
        f.status = 6;
        f.reason = 133;
        f.subCode = error;
        return;
    }
    if (error == 810) ERRSysError(error, {stylesheet ? stylesheet : ""});
    else if (error == 813) ERRSysError(error, {xslErrorText()});
    else ERRSysError(error, {});
}

XmlJobFailure& xmlJobFailure() {
    // One record for each thread; a later failure overwrites an earlier one, and the record stays
    // until somebody resets it.
    thread_local XmlJobFailure failure;
    return failure;
}

std::string xmlHeaderLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Checked before the search for a closing "%", which would otherwise take "%%" for a
        // reference with an empty name.
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // A lone "%" pairs with the next one on the line, whatever stands between: in "5 % of
        // %DB%" the reference looked up is "% of %", not "%DB%".
        const size_t close = text.find('%', i + 1);
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string reference = text.substr(i, close - i + 1);
        const char* cursor = reference.c_str();
        int lowCase = 0, kind = 0;
        const char* path = mapDBName(&cursor, &lowCase, &kind);
        out += (kind == DBNAME_PERCENT && path && *path) ? std::string(path) : reference;
        // The loop goes on behind the closing "%"; an inserted path is not searched for references
        // again.
        i = close;
    }
    return out;
}

namespace {

// Messages 1, 2, ... of `kind` of the message file named like the job's function, each a record.
void messageLines(char kind) {
    std::string file;
    if (const ZMStr* s = sysVarStr(SV_LFUNCT)) file.assign(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    while (!file.empty() && file.back() == ' ') file.pop_back();
    if (file.empty()) return;
    char buffer[252];
    // The numbers must run without a gap, since the first missing message ends the output.
    for (int n = 1; n <= 999; ++n) {
        const int length = ERRGetMessage(buffer, n, file.c_str(), kind, sizeof buffer);
        if (length <= 0) break;
        std::string line(buffer, size_t(length));
        if (!line.empty() && line.back() == ' ') line.pop_back();  // the blank the lookup adds
        // The text is not escaped, so markup in a message becomes markup of the document.
        put(xmlHeaderLine(line));
        endRecord();
    }
}

}  // namespace

void XMLPrtHeader(int full) {
    if (!full) {
        messageLines('Y');
        // The function that opened the report (or an outer one) ends the transformation.
        if (device().ownerLevel >= fnLevel(0) && xslIsActive()) {
            repFlushBuf();
            XSLCloseXml();
            const bool transformed = XSLTransformData() == 0;
            XSLTerm(transformed);
        }
        return;
    }
    const ReportDevice& d = device();
    put("<?xml");
    attr("version", "1.0");
    if (d.xmlEncoding[0]) attr("encoding", d.xmlEncoding);
    put("?>");
    endRecord();
    put("<?kalvo");
    attr("version", kernelVersionText());
    put("?>");
    endRecord();
    messageLines('X');
}

int XMLPrtTag(int kind, XmlState& state, XmlTagInfo& tag, bool close, int seq) {
    // Nothing has been written or counted yet, so the opening and the closing call of a left-out
    // element both leave the document and the depth alone, provided both get the same tag.
    if (state.explicitOnly && tagIsDefault(tag)) return kLeftOut;
    if (state.indent) {
        // Lowered before the indentation and raised after the opening tag, so both tags of an
        // element stand at the same depth.
        if (close) --state.depth;
        // A field's closing tag follows its text on the same line and gets no indentation.
        if (!(close && kind == kXmlField)) indent(state.depth);
    }
    put(close ? "</" : "<");
    const std::string name = tag.name.empty() ? xmlKindName(kind) : tag.name;
    // The kind's own word needs no check. On a bad name the "<" is already in the document.
    if (!tag.name.empty() && XMLRunChkInvalidChar(name.data(), int(name.size())) < 0) return -1;
    put(state.genericNames ? xmlKindName(kind) : name);
    if (!close) {
        if (state.genericNames) attr("kalvoname", name);
        // With generic names a record takes this branch and gets no number; without them a cycle
        // or field is numbered when it has no tag name of its own.
        if (state.genericNames || tag.name.empty()) {
            if (!state.noSeq && (kind == kXmlCycle || kind == kXmlField)) attr("seq", std::to_string(seq));
        } else if (kind == kXmlRecord && !state.noSeq) {
            const ZMNum* count = sysVarNum(SV_COUNT);
            const int n = count ? Ntoi(count) : 0;
            if (n > 9999999) {
                trace(kTraceXml, " XMLPrtTag: Record count [%d] greater than maximum\n", n);
                return -1;
            }
            attr("seq", std::to_string(n));
        }
        if (!tag.attributes.empty()) xmlAttributes(state, tag);
        if (state.sourceAttr) attr("source", xmlSourceText(tag.source));
    }
    // With elementOpen still set the tag stays unfinished for repFieldOut to end with "/>". No
    // closing tag will come then, so the depth is not raised either.
    if (!state.elementOpen) put(">");
    if (!(kind == kXmlField && !close)) endRecord();
    if (!close && !state.elementOpen) ++state.depth;
    return 0;
}

void xmlPutText(const uint8_t* text, int length) {
    ReportDevice& d = device();
    if (d.trimOnce) {
        d.trimOnce = 0;
        // A text of three blanks is cut to one blank, or to nothing when keepNoChar is set. Both
        // settings are used up by this one text.
        const int keep = d.keepNoChar ? 0 : 1;
        while (length > keep && text[0] == ' ') {
            ++text;
            --length;
        }
        d.keepNoChar = 0;
    }
    if (length > 0) repBufAppend(d, text, length);
}

void xmlFieldText(const uint8_t* bytes, int length, int) {
    const ReportDevice& d = device();
    std::string text(reinterpret_cast<const char*>(bytes), size_t(length > 0 ? length : 0));
    std::string out;
    // The two flags together choose the form: both set, CDATA when needed; xmlCdata alone, CDATA
    // in each case; xmlCdataIfNeeded alone, escaping without CDATA; neither, the text as it
    // stands.
    if (d.xmlCdata && d.xmlCdataIfNeeded) {
        bool needs = false;
        for (char c : text) needs = needs || special(c);
        out = needs ? cdata(text) : text;
    } else if (d.xmlCdata) {
        out = cdata(text);
    } else if (d.xmlCdataIfNeeded) {
        for (char c : text) {
            switch (c) {
            case '"': out += "&quot;"; break;
            // Unlike in attributes, a ready reference is not kept: "&amp;" in a field's value
            // becomes "&amp;amp;".
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
            }
        }
    } else {
        out = text;
    }
    xmlPutText(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
}

int repFieldOut(XmlTagInfo& tag, int fieldNumber, bool hasValue) {
    ReportDevice& d = device();
    XmlState& state = d.xml;
    // Tested before anything else, so a left-out field neither prints its value nor touches
    // elementOpen.
    if (state.explicitOnly && tagIsDefault(tag)) return kLeftOut;
    if (hasValue) {
        int r = XMLPrtTag(kXmlField, state, tag, false, fieldNumber);
        if (r != 0) return r;
        d.keepNoChar = 1;
        repPutFieldValue();
        // xmlPutText clears this just when it trims; without the reset it would carry over to a
        // later text.
        d.keepNoChar = 0;
        return XMLPrtTag(kXmlField, state, tag, true, fieldNumber);
    }
    // Asks XMLPrtTag for a start tag without its ">". If the flag is still set afterwards, no
    // attribute was written and "/>" ends the element; otherwise the ">" is out and a closing tag
    // must follow.
    state.elementOpen = 1;
    const int r = XMLPrtTag(kXmlField, state, tag, false, fieldNumber);
    if (r != 0) {
        // Left set after a failure, the flag would keep the ">" off the next tag.
        state.elementOpen = 0;
        return r;
    }
    if (state.elementOpen) {
        state.elementOpen = 0;
        put("/>");
        endRecord();
        return 0;
    }
    return XMLPrtTag(kXmlField, state, tag, true, fieldNumber);
}
