/*
 * Implements the pull reader. next() scans the current text from pos_ and returns one event per
 * start tag, end tag or text run. Along the way it skips comments, processing instructions and
 * white space outside the root, and keeps owned copies of open element names on a stack to match
 * end tags. Text and attribute values stay as views into the input until decode or append_text
 * turn their references into UTF-8. element_text and skip_element call next() until the stack
 * drops below its depth at entry. Once error_ holds a message, every later next() answers Error.
 */
#include "xlsx/xml_reader.hpp"

#include <cstring>

#include "model/unicode.hpp"

namespace vorlix::xlsx {

namespace {

// Any byte that is not white space or a delimiter counts, so names are not checked against XML's
// name rules, and non-ASCII bytes pass.
bool name_char(char c) noexcept {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' || c == '=' || c == '<' ||
             c == '"' || c == '\'');
}
bool space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "xmlns" and "xmlns:r" keep their whole name, so a namespace declaration is not taken for an
// attribute named by its local part. "r:id" becomes "id".
std::string_view local(std::string_view qname) noexcept {
    if (qname.substr(0, 5) == "xmlns") return qname;
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

int hex(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

XmlReader::Event XmlReader::fail(std::string message) {
    // Only the first message is kept, with the position where it arose; moving pos_ to the end
    // stops further scanning.
    if (error_.empty()) error_ = std::move(message) + " at byte " + std::to_string(pos_);
    pos_ = doc_.size();
    return Error;
}

XmlReader::Event XmlReader::next() {
    if (!error_.empty()) return Error;
    // The Start of an empty-element tag left its name on the stack; this call emits the matching
    // End and pops it, and name_ still holds that element's name.
    if (pending_end_) {
        pending_end_ = false;
        stack_.pop_back();
        return End;
    }
    const size_t n = doc_.size();
    for (;;) {
        if (pos_ >= n) {
            // With more text to come the caller feeds again from consumed(); only the last feed
            // checks that every element closed and that a root was seen.
            if (!last_) return Pause;
            if (!stack_.empty()) return fail("XML ends inside element '" + std::string(stack_.back()) + "'");
            if (!seen_root_) return fail("XML has no root element");
            return Eof;
        }
        // A text run reaches to the next '<' or to the end of the given text.
        if (doc_[pos_] != '<') {
            const size_t lt = doc_.find('<', pos_);
            const size_t stop = lt == std::string_view::npos ? n : lt;
            text_ = doc_.substr(pos_, stop - pos_);
            pos_ = stop;
            cdata_ = false;
            // Outside the root only white space may appear, and it is dropped rather than
            // reported.
            if (stack_.empty()) {
                for (char c : text_)
                    if (!space(c)) return fail("text outside the root element");
                continue;
            }
            return Text;
        }
        // Markup.
        if (doc_.compare(pos_, 4, "<!--") == 0) {
            const size_t e = doc_.find("-->", pos_ + 4);
            if (e == std::string_view::npos) return fail("unterminated XML comment");
            pos_ = e + 3;
            continue;
        }
        if (doc_.compare(pos_, 9, "<![CDATA[") == 0) {
            const size_t e = doc_.find("]]>", pos_ + 9);
            if (e == std::string_view::npos) return fail("unterminated CDATA section");
            if (stack_.empty()) return fail("CDATA outside the root element");
            text_ = doc_.substr(pos_ + 9, e - pos_ - 9);
            pos_ = e + 3;
            cdata_ = true;
            return Text;
        }
        // Comments and CDATA were matched above, so every other "<!" form, DOCTYPE included, fails
        // here.
        if (doc_.compare(pos_, 2, "<!") == 0)
            return fail("document type declarations are refused (no DTDs or entity definitions are read)");
        if (doc_.compare(pos_, 2, "<?") == 0) {
            const size_t e = doc_.find("?>", pos_ + 2);
            if (e == std::string_view::npos) return fail("unterminated processing instruction");
            pos_ = e + 2;
            continue;
        }
        if (doc_.compare(pos_, 2, "</") == 0) {
            size_t p = pos_ + 2;
            const size_t s = p;
            while (p < n && name_char(doc_[p])) ++p;
            std::string_view qname = doc_.substr(s, p - s);
            while (p < n && space(doc_[p])) ++p;
            if (p >= n || doc_[p] != '>') return fail("malformed end tag");
            // Whole qualified names are compared, so "</x:a>" does not close "<y:a>".
            if (stack_.empty() || !same(stack_.back(), qname))
                return fail("end tag '" + std::string(qname) + "' does not match its start tag");
            pos_ = p + 1;
            stack_.pop_back();
            name_ = local(qname);
            return End;
        }
        // Start tag.
        if (stack_.empty() && seen_root_) return fail("a second root element");
        size_t p = pos_ + 1;
        const size_t s = p;
        while (p < n && name_char(doc_[p])) ++p;
        if (p == s) return fail("malformed start tag");
        std::string_view qname = doc_.substr(s, p - s);
        attrs_.clear();
        for (;;) {
            while (p < n && space(doc_[p])) ++p;
            if (p >= n) return fail("XML ends inside a tag");
            if (doc_[p] == '>' || doc_[p] == '/') break;
            const size_t as = p;
            while (p < n && name_char(doc_[p])) ++p;
            if (p == as) return fail("malformed attribute");
            std::string_view aname = doc_.substr(as, p - as);
            while (p < n && space(doc_[p])) ++p;
            if (p >= n || doc_[p] != '=') return fail("attribute without a value");
            ++p;
            while (p < n && space(doc_[p])) ++p;
            if (p >= n || (doc_[p] != '"' && doc_[p] != '\'')) return fail("attribute value without quotes");
            const char q = doc_[p++];
            // The value ends at the next matching quote, so the other quote kind may appear inside
            // it; it stays undecoded until decode is called.
            const size_t e = doc_.find(q, p);
            if (e == std::string_view::npos) return fail("unterminated attribute value");
            std::string_view raw = doc_.substr(p, e - p);
            if (raw.find('<') != std::string_view::npos) return fail("'<' inside an attribute value");
            attrs_.push_back({local(aname), raw});
            p = e + 1;
        }
        // The attribute loop broke on '>' or '/', so doc_[p] is one of the two.
        bool empty = doc_[p] == '/';
        if (empty) {
            ++p;
            if (p >= n || doc_[p] != '>') return fail("malformed empty-element tag");
        }
        pos_ = p + 1;
        if (stack_.size() >= kMaxDepth) return fail("XML nested deeper than 256 elements");
        stack_.emplace_back(qname);
        seen_root_ = true;
        name_ = local(qname);
        pending_end_ = empty;
        return Start;
    }
}

// Bytes other than '&' and '\r' (and tab and line feed in attributes) are copied in bulk. A CR or
// CRLF becomes one line feed in text and one space in attributes, where tab and line feed also
// become spaces. Messages give the reader's position, not the offset within raw.
bool XmlReader::decode(std::string_view raw, std::string& out, bool attribute) {
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n) {
        size_t j = i;
        while (j < n && raw[j] != '&' && raw[j] != '\r' && !(attribute && (raw[j] == '\n' || raw[j] == '\t'))) ++j;
        out.append(raw.data() + i, j - i);
        if (j >= n) break;
        const char c = raw[j];
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            i = j + 1;
            if (i < n && raw[i] == '\n') ++i;
            continue;
        }
        if (c != '&') {
            out += ' ';
            i = j + 1;
            continue;
        }
        // A reference must close within 12 bytes of its '&'; a longer or unclosed one fails.
        const size_t semi = raw.find(';', j);
        if (semi == std::string_view::npos || semi - j > 12) {
            error_ = "unterminated entity reference at byte " + std::to_string(pos_);
            return false;
        }
        std::string_view ref = raw.substr(j + 1, semi - j - 1);
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            uint32_t cp = 0;
            const bool is_hex = ref[1] == 'x';
            std::string_view digits = ref.substr(is_hex ? 2 : 1);
            // "&#;" and "&#x;" have no digits and get a value that fails the check below.
            if (digits.empty()) cp = 0xFFFFFFFF;
            for (char d : digits) {
                const int v = is_hex ? hex(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                // Accumulation stops once the value passes U+10FFFF, so it cannot overflow.
                // "&#x1F600;" gives 0x1F600 and appends four UTF-8 bytes.
                if (v < 0 || cp > 0x10FFFF) {
                    cp = 0xFFFFFFFF;
                    break;
                }
                cp = cp * (is_hex ? 16 : 10) + uint32_t(v);
            }
            // NUL, values beyond Unicode and surrogate halves are refused rather than replaced.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                error_ = "invalid character reference '&" + std::string(ref) + ";' at byte " + std::to_string(pos_);
                return false;
            }
            append_utf8(out, cp);
        } else {
            error_ = "undefined entity '&" + std::string(ref) + ";' (entities are never resolved) at byte " +
                     std::to_string(pos_);
            return false;
        }
        i = semi + 1;
    }
    return true;
}

bool XmlReader::append_text(std::string& out) {
    // CDATA content is copied as it is: no references are decoded and no line ends are normalised.
    if (cdata_) {
        out.append(text_);
        return true;
    }
    return decode(text_, out);
}

// base counts the current element, so the End that brings the stack below it is that element's
// own. Nested tags are skipped but their text is kept.
bool XmlReader::element_text(std::string& out) {
    const size_t base = stack_.size();
    for (;;) {
        switch (next()) {
            // A Pause is an error here: the whole element must lie within the current feed.
            case Pause: error_ = "element cut short at byte " + std::to_string(pos_); return false;
            case Text:
                if (!append_text(out)) return false;
                break;
            case End:
                if (stack_.size() < base) return true;
                break;
            case Start: break;
            default: return false;
        }
    }
}

// Counts depth the same way as element_text, but discards text.
bool XmlReader::skip_element() {
    const size_t base = stack_.size();
    for (;;) {
        switch (next()) {
            case Pause: error_ = "element cut short at byte " + std::to_string(pos_); return false;
            case End:
                if (stack_.size() < base) return true;
                break;
            case Start:
            case Text: break;
            default: return false;
        }
    }
}

// Each "_x" followed by four hex digits and '_' becomes that code point in UTF-8, and surrogate
// halves become U+FFFD. Other "_x" pairs stay, and the search resumes one byte later.
// "_x005F_x0041_" gives "_x0041_", because the search restarts after the decoded underscore.
void unescape_ooxml(std::string& text) {
    size_t i = text.find("_x");
    // Text without "_x" is returned untouched, without a copy.
    if (i == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (i != std::string::npos) {
        if (i + 7 <= text.size() && text[i + 6] == '_' && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0 &&
            hex(text[i + 4]) >= 0 && hex(text[i + 5]) >= 0) {
            out.append(text, from, i - from);
            uint32_t cp =
                uint32_t(hex(text[i + 2]) << 12 | hex(text[i + 3]) << 8 | hex(text[i + 4]) << 4 | hex(text[i + 5]));
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            append_utf8(out, cp);
            from = i + 7;
            i = text.find("_x", from);
        } else {
            i = text.find("_x", i + 1);
        }
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

}  // namespace vorlix::xlsx
