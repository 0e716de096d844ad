// A pull reader for the XML parts of a spreadsheet package. It knows
// elements, attributes, character data, CDATA, comments and processing
// instructions, and nothing else: a document type declaration is refused
// (so no entity is ever defined, expanded or fetched) and only the five
// predefined entities and character references are decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::xlsx {

// Equality of short names, inline: the library's memcmp call costs more
// than the comparison for the one- to ten-letter names of these parts.
inline bool same(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

class XmlReader {
public:
    // Pause: the end of the text given so far, when more may follow (see feed).
    enum Event { Start, End, Text, Eof, Error, Pause };
    struct Attr {
        std::string_view name;  // local name (prefix dropped), except xmlns forms
        std::string_view raw;   // undecoded value
    };

    explicit XmlReader(std::string_view doc) : doc_(doc) {}

    // Streaming: the reader works through `doc` and answers Pause at its end
    // unless `last`. The next feed starts where it stopped: give it the text
    // from consumed() on (earlier views may then be gone). Feeds must end
    // between tokens (the sheet reader cuts after a row's end tag).
    void feed(std::string_view doc, bool last) noexcept {
        doc_ = doc;
        pos_ = 0;
        last_ = last;
    }
    size_t consumed() const noexcept { return pos_; }

    // The next event. Start of an empty-element tag is followed by its End.
    Event next();
    // Local name of the element of a Start or End event.
    std::string_view name() const noexcept { return name_; }
    const std::vector<Attr>& attrs() const noexcept { return attrs_; }
    // The undecoded value of an attribute of the current Start, or nullptr.
    const std::string_view* attr(std::string_view local) const noexcept {
        for (const Attr& a : attrs_)
            if (same(a.name, local)) return &a.raw;
        return nullptr;
    }
    // Text event: raw text, and whether it came from CDATA (no decoding).
    std::string_view text() const noexcept { return text_; }
    bool cdata() const noexcept { return cdata_; }
    // Appends the decoded text of the current Text event.
    bool append_text(std::string& out);
    // Decodes entity and character references and normalises line ends.
    bool decode(std::string_view raw, std::string& out, bool attribute = false);
    // Reads the character data up to the end of the current element (after a
    // Start), skipping nested elements' tags but keeping their text when
    // keep_nested; leaves the reader after that element's End.
    bool element_text(std::string& out);
    // Skips to the End of the current element (after a Start).
    bool skip_element();
    size_t depth() const noexcept { return stack_.size(); }
    const std::string& error() const noexcept { return error_; }
    // Byte position, for messages.
    size_t offset() const noexcept { return pos_; }

    static constexpr size_t kMaxDepth = 256;

private:
    Event fail(std::string message);
    std::string_view doc_;
    size_t pos_ = 0;
    std::string_view name_;
    std::string_view text_;
    bool cdata_ = false;
    bool pending_end_ = false;
    bool seen_root_ = false;
    std::vector<Attr> attrs_;
    std::vector<std::string> stack_;  // owned: the text under the reader may move
    bool last_ = true;
    std::string error_;
};

// Undoes the format's _xHHHH_ escapes of characters XML cannot carry.
void unescape_ooxml(std::string& text);

}  // namespace vorlix::xlsx
