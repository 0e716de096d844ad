/*
 * Reads an .xlsx package into a Book. The content types and root relationships locate the workbook
 * part; its sheet list, date system and relationships then locate the styles, the shared strings
 * and each worksheet. PackageReader::run keeps a fixed order: content types come first because
 * every type check uses them, and styles and shared strings come before any sheet because cells
 * index into them. Any problem throws Refused, which read_workbook turns into an error text and an
 * empty book. Worksheets are inflated and parsed piece by piece; cells that arrive in row-major
 * order are buffered and filed in one batch, while cells out of order are checked for duplicates
 * one at a time.
 */
#include "xlsx/reader.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/datetime_text.hpp"
#include "xlsx/formula_shift.hpp"
#include "xlsx/read_values.hpp"
#include "xlsx/xml_reader.hpp"
#include "xlsx/xml_text.hpp"

namespace vorlix::xlsx {

namespace {

using namespace part_text;

// Inflated bytes of a sheet part taken at a time.
constexpr size_t kSheetPiece = size_t(1) << 20;

// The only exception the reader throws on purpose. read_workbook catches this type alone, so any
// other exception still propagates out of it.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void refuse(const std::string& message) { throw Refused(message); }

// Where a piece of sheet XML may end for the pull reader: just after the
// last cell or row end tag that is real markup, not the text of a comment,
// CDATA section or processing instruction, nor after the start of one that
// is still open. 0 when there is no such place yet.
size_t piece_end(std::string_view xml) {
    // Spans of those constructs, in order; `open` is where an unclosed one starts.
    std::vector<std::pair<size_t, size_t>> spans;
    // open starts at the end, meaning nothing is left unclosed; an unclosed construct moves it
    // back, so no cut is ever placed at or after that construct's start.
    size_t open = xml.size();
    // Takes the earlier of the next "<!" and "<?" each time and looks for its closer from its body
    // on. After each span both searches restart past the span's end, so a "<?" inside a comment is
    // never taken as a start.
    for (size_t p = xml.find("<!"), q = xml.find("<?");;) {
        const size_t at = std::min(p, q);
        if (at == std::string_view::npos) break;
        std::string_view closer = ">";
        size_t body = at + 2;
        if (at == q) {
            closer = "?>";
        } else if (xml.compare(at, 4, "<!--") == 0) {
            closer = "-->", body = at + 4;
        } else if (xml.compare(at, 9, "<![CDATA[") == 0) {
            closer = "]]>", body = at + 9;
        } else if (xml.size() - at < 9) {
            open = at;  // the start of one, cut short
            break;
        }
        const size_t e = xml.find(closer, body);
        if (e == std::string_view::npos) {
            open = at;
            break;
        }
        const size_t end = e + closer.size();
        spans.emplace_back(at, end);
        p = xml.find("<!", end);
        q = xml.find("<?", end);
    }
    // The last end tag before `open` outside every span.
    auto last_outside = [&](std::string_view tag) -> size_t {
        // Searches backwards from open. When the tag it finds lies inside a span, the search
        // restarts before that span's start. k only ever moves down, because each later match lies
        // lower. The limit check keeps limit - tag.size() from wrapping.
        size_t limit = open;
        size_t k = spans.size();
        for (;;) {
            if (limit < tag.size()) return 0;
            const size_t t = xml.rfind(tag, limit - tag.size());
            if (t == std::string_view::npos) return 0;
            while (k && spans[k - 1].first > t) --k;
            // After the spans that start past t have been dropped, only the last remaining span
            // can contain t.
            if (k && t < spans[k - 1].second) {
                limit = spans[k - 1].first;  // inside a span: look before it
                continue;
            }
            return t + tag.size();
        }
    };
    // The later of the two tag ends wins. Example: in "</c></row><c r=\"B2\">" the cut falls just
    // after "</row>".
    return std::max(last_outside("</row>"), last_outside("</c>"));
}

// Appended piece by piece: "'" + std::string(s) draws a false -Wrestrict from GCC 12.
std::string quote(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

// The decoded Id, Type and Target of one internal relationship.
struct Relationship {
    std::string id, type, target;
};

bool ends_with(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::string_view kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kChartsheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml";

// One entry of cellXfs, selected by a cell's s attribute. num_fmt is the format id, and date says
// whether that format shows a date or time; both are settled in read_styles once every custom code
// is known.
struct CellFormat {
    uint32_t num_fmt = 0;
    bool date = false;
    bool plain = true;  // default font, fill and border, no alignment or protection
};

class PackageReader {
public:
    // The zip limits are set from the options before open(), so they govern every part read
    // afterwards.
    PackageReader(std::string_view file, const ReadOptions& options) : file_(file), options_(options) {
        zip_.limits = options.limits;
    }

    void run(ReadResult& result) {
        if (!zip_.open(file_)) refuse(zip_.error());
        // Content types are read first: check_type and content_type look things up in defaults_
        // and overrides_, which are filled here.
        read_content_types();
        std::string workbook = office_document();
        // Only these four main types are accepted for the workbook part; any other type is refused
        // by check_type.
        check_type(workbook, {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                              "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
                              "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
                              "application/vnd.ms-excel.template.macroEnabled.main+xml"});
        auto rels = relationships(workbook);
        struct SheetEntry {
            std::string name, state, rid;
        };
        std::vector<SheetEntry> listed;
        {
            // The workbook part is parsed whole; only workbookPr's date1904 flag and each sheet's
            // name, relationship id and state are kept.
            std::string xml = part(workbook, true);
            XmlReader x(xml);
            for (;;) {
                auto ev = x.next();
                if (ev == XmlReader::Eof) break;
                if (ev == XmlReader::Error) refuse(quote(workbook) + ": " + x.error());
                if (ev != XmlReader::Start) continue;
                if (same(x.name(), "workbookPr")) {
                    date1904_ = truthy(x.attr("date1904"));
                } else if (same(x.name(), "sheet")) {
                    SheetEntry s;
                    const std::string_view* name = x.attr("name");
                    const std::string_view* rid = x.attr("id");
                    if (!name || !rid) refuse(quote(workbook) + ": a sheet without a name or relationship id");
                    if (!x.decode(*name, s.name, true) || !x.decode(*rid, s.rid, true))
                        refuse(quote(workbook) + ": " + x.error());
                    const std::string_view* state = x.attr("state");
                    // A missing state means visible, and only the three states below are accepted.
                    s.state = state ? std::string(*state) : "visible";
                    if (s.state != "visible" && s.state != "hidden" && s.state != "veryHidden")
                        refuse(quote(workbook) + ": sheet " + quote(s.name) + " has an unknown state " +
                               quote(s.state));
                    // Repeated names are found by a linear scan over the sheets listed so far.
                    for (const SheetEntry& o : listed)
                        if (o.name == s.name)
                            refuse(quote(workbook) + ": sheet name " + quote(s.name) + " appears twice");
                    listed.push_back(std::move(s));
                }
            }
        }
        // Which sheets, in workbook order.
        std::vector<bool> wanted(listed.size(), options_.all_sheets);
        // Every sheet starts as wanted when all_sheets is set; each choice then adds the sheets it
        // names, by index or by exact name. A choice that matches no sheet refuses the whole read.
        for (const SheetChoice& c : options_.sheets) {
            bool found = false;
            for (size_t i = 0; i < listed.size(); ++i)
                if (c.by_index ? i == c.index : listed[i].name == c.name) {
                    wanted[i] = true;
                    found = true;
                }
            if (!found)
                refuse(c.by_index ? "no sheet at index " + std::to_string(c.index) + " (the file has " +
                                        std::to_string(listed.size()) + ")"
                                  : "no sheet named " + quote(c.name) + " in the file");
        }
        // Only the last sharedStrings and the last styles relationship count, because each later
        // one overwrites the path.
        for (const Relationship& r : rels) {
            if (ends_with(r.type, "/sharedStrings"))
                shared_strings_part_ = resolve(workbook, r.target);
            else if (ends_with(r.type, "/styles"))
                styles_part_ = resolve(workbook, r.target);
        }
        // A styles relationship whose part is absent is passed over. An absent shared strings part
        // reads as no strings, because read_shared_strings asks for it as optional.
        if (!styles_part_.empty() && zip_.find(styles_part_)) read_styles(result);
        if (!shared_strings_part_.empty()) read_shared_strings();

        Ref<Book> book = Ref<Book>::make();
        // Sheets are read in workbook order. Each sheet's relationship is looked up by id, and
        // when ids repeat the last match wins, because the loop does not stop at the first.
        for (size_t i = 0; i < listed.size(); ++i) {
            if (!wanted[i]) continue;
            const Relationship* rel = nullptr;
            for (const Relationship& r : rels)
                if (r.id == listed[i].rid) rel = &r;
            if (!rel)
                refuse(quote(workbook) + ": sheet " + quote(listed[i].name) + " has no relationship " +
                       quote(listed[i].rid));
            Ref<Sheet> sheet = Ref<Sheet>::make(listed[i].name, listed[i].state);
            const std::string path = resolve(workbook, rel->target);
            // A chartsheet still goes into the book, with no cells, and its part is never read.
            if (content_type(path) == kChartsheetType) {
                book->sheets.push_back(std::move(sheet));
                continue;  // a chart has no cells
            }
            check_type(path, {kWorksheetType, "application/vnd.ms-excel.worksheet"});
            read_sheet(path, *sheet);
            // flush_pending must follow read_sheet. Cells still buffered in pending_ would be lost
            // when the next read_sheet clears it.
            flush_pending(*sheet);
            if (!options_.values_only) read_comments(path, *sheet);
            book->sheets.push_back(std::move(sheet));
        }
        result.book = std::move(book);
        result.date1904 = date1904_;
        // used_xfs_ is a std::map, so the style indexes come out ascending and each appears once.
        for (const auto& [xf, used] : used_xfs_) result.used_xfs.push_back(xf);
    }

private:
    // Reads a whole part into memory. A missing optional part gives an empty string, just as an
    // empty part does, and callers treat both alike.
    std::string part(std::string_view name, bool required) {
        const ZipEntry* e = zip_.find(name);
        if (!e) {
            if (required) refuse("missing part " + quote(name));
            return {};
        }
        std::string out;
        if (!zip_.read(*e, out)) refuse(zip_.error());
        return out;
    }

    // Extensions are lowered before they are stored. Override part names are resolved from the
    // root, which drops a leading "/", and then folded, matching the lookup in content_type.
    // Example: "/xl/Workbook.xml" is stored under "xl/workbook.xml".
    void read_content_types() {
        const std::string name = "[Content_Types].xml";
        std::string xml = part(name, true);
        XmlReader x(xml);
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Eof) break;
            if (ev == XmlReader::Error) refuse(quote(name) + ": " + x.error());
            if (ev != XmlReader::Start) continue;
            const std::string_view* type = x.attr("ContentType");
            if (!type) continue;
            if (same(x.name(), "Default")) {
                if (const std::string_view* ext = x.attr("Extension")) {
                    std::string e(*ext);
                    for (char& c : e) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
                    defaults_[e] = std::string(*type);
                }
            } else if (same(x.name(), "Override")) {
                if (const std::string_view* p = x.attr("PartName")) {
                    std::string path;
                    if (!x.decode(*p, path, true)) refuse(quote(name) + ": " + x.error());
                    overrides_[folded(resolve("", path))] = std::string(*type);
                }
            }
        }
    }

    // An override for the folded part name wins over the default for its extension. A path with no
    // dot, or with an extension that has no default, gives the empty string.
    std::string content_type(const std::string& path) const {
        // Part names compare without regard to ASCII case: the keys are folded.
        auto it = overrides_.find(folded(path));
        if (it != overrides_.end()) return it->second;
        const size_t dot = path.rfind('.');
        if (dot != std::string::npos) {
            std::string e = path.substr(dot + 1);
            for (char& c : e) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            auto d = defaults_.find(e);
            if (d != defaults_.end()) return d->second;
        }
        return {};
    }

    // When the type does not match, a part that is absent from the zip is reported as missing
    // rather than as having the wrong type.
    void check_type(const std::string& path, std::initializer_list<std::string_view> accepted) const {
        const std::string t = content_type(path);
        for (std::string_view a : accepted)
            if (t == a) return;
        if (!zip_.find(path)) refuse("missing part " + quote(path));
        refuse("part " + quote(path) + " has the wrong content type " + quote(t.empty() ? "(none)" : t));
    }

    // The root's relationships part is required, and the first officeDocument relationship in it
    // wins.
    std::string office_document() {
        for (const Relationship& r : relationships(""))
            if (ends_with(r.type, "/officeDocument")) return resolve("", r.target);
        refuse("the package names no workbook ('_rels/.rels' has no office document relationship)");
    }

    // Only the root's _rels/.rels must exist; a part's own relationships part is optional, and a
    // missing one means none. Entries marked External, or lacking an Id, Type or Target, are
    // skipped without complaint.
    std::vector<Relationship> relationships(std::string_view source) {
        const std::string name = source.empty() ? "_rels/.rels" : rels_of(source);
        std::vector<Relationship> out;
        std::string xml = part(name, source.empty());
        if (xml.empty()) return out;
        XmlReader x(xml);
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Eof) break;
            if (ev == XmlReader::Error) refuse(quote(name) + ": " + x.error());
            if (ev != XmlReader::Start || x.name() != "Relationship") continue;
            const std::string_view *id = x.attr("Id"), *type = x.attr("Type"), *target = x.attr("Target");
            const std::string_view* mode = x.attr("TargetMode");
            if (!id || !type || !target || (mode && *mode == "External")) continue;  // nothing outside the file
            Relationship r;
            if (!x.decode(*id, r.id, true) || !x.decode(*type, r.type, true) || !x.decode(*target, r.target, true))
                refuse(quote(name) + ": " + x.error());
            out.push_back(std::move(r));
        }
        return out;
    }

    // Each <si> becomes one entry of strings_, in order, so a cell's shared string index is its
    // position here.
    void read_shared_strings() {
        std::string xml = part(shared_strings_part_, false);
        if (xml.empty()) return;
        const std::string& name = shared_strings_part_;
        XmlReader x(xml);
        auto bad = [&] { refuse(quote(name) + ": " + x.error()); };
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Eof) break;
            if (ev == XmlReader::Error) bad();
            if (ev != XmlReader::Start || x.name() != "si") continue;
            std::string text;
            if (!read_rich_text(x, text)) bad();
            strings_.push_back(std::move(text));
        }
    }

    // The text of an <si>, <is> or comment <text>: its <t> elements, runs
    // included, phonetic runs left out. Leaves the reader after the element.
    static bool read_rich_text(XmlReader& x, std::string& text) {
        // base is the depth of the element just started, so the first End below it is that
        // element's own end. The text of every <t> at any depth is appended, so rich text runs
        // join up, while rPh subtrees are skipped whole. A Pause counts as failure, and unescaping
        // runs once, on the joined text.
        const size_t base = x.depth();
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Error || ev == XmlReader::Pause) return false;
            if (ev == XmlReader::End && x.depth() < base) break;
            if (ev != XmlReader::Start) continue;
            if (same(x.name(), "t")) {
                if (!x.element_text(text)) return false;
            } else if (same(x.name(), "rPh")) {
                if (!x.skip_element()) return false;
            }
        }
        unescape_ooxml(text);
        return true;
    }

    // Gathers custom number format codes by id, then every <xf> under cellXfs in order, so
    // formats_[s] belongs to a cell with style index s. The in_xfs flag keeps xf entries outside
    // cellXfs, such as those in cellStyleXfs, out of the list.
    void read_styles(ReadResult& result) {
        std::string xml = part(styles_part_, false);
        const std::string& name = styles_part_;
        std::unordered_map<uint32_t, std::string> codes;
        XmlReader x(xml);
        bool in_xfs = false;
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Eof) break;
            if (ev == XmlReader::Error) refuse(quote(name) + ": " + x.error());
            if (ev == XmlReader::End && same(x.name(), "cellXfs")) in_xfs = false;
            if (ev != XmlReader::Start) continue;
            if (same(x.name(), "numFmt")) {
                const std::string_view *id = x.attr("numFmtId"), *code = x.attr("formatCode");
                uint32_t n;
                std::string c;
                if (id && code && parse_uint(*id, n) && x.decode(*code, c, true)) codes[n] = std::move(c);
            } else if (same(x.name(), "cellXfs")) {
                in_xfs = true;
            } else if (in_xfs && same(x.name(), "xf")) {
                CellFormat f;
                // A missing numFmtId leaves 0.
                if (const std::string_view* id = x.attr("numFmtId")) parse_uint(*id, f.num_fmt);
                // Any font, fill or border id other than "0" makes the format non-plain.
                for (const char* a : {"fontId", "fillId", "borderId"})
                    if (const std::string_view* v = x.attr(a); v && *v != "0") f.plain = false;
                formats_.push_back(f);
                // The list is capped at 1,048,576 entries, so a cell's style index can never point
                // past that many formats.
                if (formats_.size() > 1u << 20) refuse(quote(name) + ": more than 1,048,576 cell formats");
            } else if (in_xfs && (same(x.name(), "alignment") || same(x.name(), "protection")) && !formats_.empty()) {
                formats_.back().plain = false;
            }
        }
        // A custom code decides date through is_date_format_code; otherwise the built-in ids 14 to
        // 22 and 45 to 47 count as dates. plain survives only for id 0, id 22 or the custom code
        // "yyyy-mm-dd hh:mm:ss".
        for (CellFormat& f : formats_) {
            auto it = codes.find(f.num_fmt);
            if (it != codes.end()) {
                f.date = is_date_format_code(it->second);
                // The writer's own format for unstyled date-times carries no style id.
                if (f.plain && it->second != "yyyy-mm-dd hh:mm:ss") f.plain = false;
            } else {
                f.date = (f.num_fmt >= 14 && f.num_fmt <= 22) || (f.num_fmt >= 45 && f.num_fmt <= 47);
                if (f.plain && f.num_fmt != 22 && f.num_fmt != 0) f.plain = false;
            }
        }
        // The raw styles XML is passed on whole unless values_only is set.
        if (!options_.values_only) result.styles_xml = std::move(xml);
    }

    // The message names the part, the sheet and the cell in A1 form, followed by the reason.
    [[noreturn]] void refuse_at(const std::string& path, const Sheet& sheet, uint32_t row, uint16_t col,
                                std::string_view what) {
        std::string s = quote(path) + " (sheet " + quote(sheet.name) + ", cell ";
        append_cell_ref(s, row, col);
        refuse(s + "): " + std::string(what));
    }

    void read_sheet(const std::string& path, Sheet& sheet) {
        // The part is inflated a piece at a time and read up to the last
        // complete cell or row in hand, so memory beyond the book stays small.
        const ZipEntry* entry = zip_.find(path);
        if (!entry) refuse("missing part " + quote(path));
        ZipStream stream;
        if (!zip_.stream(*entry, stream)) refuse(zip_.error());
        std::string buf;
        XmlReader x{std::string_view()};
        // Drops the text the reader has already consumed, then inflates more until the buffer
        // holds a safe cut from piece_end or the stream is done. The reader sees only the text
        // before the cut; the tail stays in buf for the next fill. At the end of the stream the
        // whole remainder is fed as final.
        auto fill = [&] {
            buf.erase(0, x.consumed());
            for (;;) {
                if (!stream.next(buf, kSheetPiece)) refuse(stream.error());
                if (stream.done()) {
                    x.feed(buf, true);
                    return;
                }
                if (const size_t cut = piece_end(buf)) {
                    x.feed(std::string_view(buf).substr(0, cut), false);
                    return;
                }
            }
        };
        fill();
        // pending_, the in-order flag and the shared formulas belong to one sheet, so a shared
        // formula index never carries over into the next sheet.
        pending_.clear();
        in_order_ = true;
        shared_formulas_.clear();
        auto bad = [&]() { refuse(quote(path) + " (sheet " + quote(sheet.name) + "): " + x.error()); };
        auto fail = [&](const std::string& what) {
            refuse(quote(path) + " (sheet " + quote(sheet.name) + "): " + what);
        };
        // row and col hold the last position seen, so a row without r becomes row + 1 and a cell
        // without r takes column col + 1.
        uint32_t row = 0;
        uint16_t col = 0;
        std::string text, formula;
        bool in_data = false;
        const bool styled = !options_.values_only;
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Eof) break;
            if (ev == XmlReader::Error) bad();
            if (ev == XmlReader::Pause) {
                fill();
                continue;
            }
            if (ev == XmlReader::End) {
                if (same(x.name(), "sheetData")) in_data = false;
                continue;
            }
            if (ev != XmlReader::Start) continue;
            const std::string_view name = x.name();
            if (in_data && same(name, "c")) {
                read_cell(x, path, sheet, row, col, text, formula, styled);
                continue;
            }
            if (in_data && same(name, "row")) {
                const std::string_view* r = x.attr("r");
                uint32_t next_row = row + 1;
                // next_row starts at row + 1, so a missing r continues the count; the second check
                // catches that count passing 1048576 when r is absent.
                if (r && (!parse_uint(*r, next_row) || next_row == 0 || next_row > kMaxRowNumber))
                    fail("row number " + quote(*r) + " outside 1..1048576");
                if (next_row > kMaxRowNumber) fail("more than 1,048,576 rows");
                row = next_row;
                col = 0;
                // A row dimension is kept only when the height is custom and parses, or when the
                // row is hidden. A hidden row without a custom height keeps the default height.
                if (styled) {
                    const bool hidden = truthy(x.attr("hidden"));
                    const std::string_view* ht = x.attr("ht");
                    double height = sheet.row_dimensions.default_height;
                    const bool custom = ht && truthy(x.attr("customHeight")) && parse_double(*ht, height);
                    if (custom || hidden) {
                        RowDimension& d = sheet.row_dimensions.rows.find_or_insert(row, RowDimension{row});
                        d.height = height;
                        d.hidden = hidden;
                    }
                }
                continue;
            }
            if (same(name, "sheetData")) {
                in_data = true;
            } else if (same(name, "mergeCell")) {
                const std::string_view* ref = x.attr("ref");
                if (!ref) continue;
                MergeCell m;
                // A ref without ":" is a single-cell merge. Reversed corners are put in order, so
                // "C3:A1" is stored as A1:C3.
                const size_t colon = ref->find(':');
                std::string_view a = ref->substr(0, colon);
                std::string_view b = colon == std::string_view::npos ? a : ref->substr(colon + 1);
                if (!parse_ref(a, m.start_row, m.start_col) || !parse_ref(b, m.end_row, m.end_col))
                    fail("merged range " + quote(*ref) + " is not a range of the sheet");
                if (m.end_row < m.start_row) std::swap(m.end_row, m.start_row);
                if (m.end_col < m.start_col) std::swap(m.end_col, m.start_col);
                // Merged ranges are capped at 1,048,576 per sheet; the next one is refused.
                if (sheet.merge_cells.size() >= 1u << 20) fail("more than 1,048,576 merged ranges");
                sheet.merge_cells.push_back(m);
            } else if (styled && same(name, "sheetFormatPr")) {
                double v;
                // Negative or unparsable default sizes are ignored, and the earlier default stays.
                if (const std::string_view* h = x.attr("defaultRowHeight"); h && parse_double(*h, v) && v >= 0)
                    sheet.row_dimensions.default_height = v;
                if (const std::string_view* w = x.attr("defaultColWidth"); w && parse_double(*w, v) && v >= 0)
                    sheet.column_dimensions.default_width = v;
            } else if (styled && same(name, "col")) {
                uint32_t lo = 0, hi = 0;
                const std::string_view *mn = x.attr("min"), *mx = x.attr("max");
                if (!mn || !mx || !parse_uint(*mn, lo) || !parse_uint(*mx, hi) || lo == 0 || hi < lo ||
                    hi > kMaxColumnNumber)
                    fail("column range outside 1..16384");
                const bool hidden = truthy(x.attr("hidden"));
                double width = sheet.column_dimensions.default_width;
                const std::string_view* w = x.attr("width");
                // A width counts as custom when it parses and either customWidth is set or the
                // column is not hidden. A hidden column without a custom width gets the default
                // width. Each column from lo to hi gets its own entry, so "min=1 max=16384" makes
                // 16384 entries.
                const bool custom = w && parse_double(*w, width) && (truthy(x.attr("customWidth")) || !hidden);
                if (!custom && !hidden) continue;
                if (!custom) width = sheet.column_dimensions.default_width;
                for (uint32_t c = lo; c <= hi; ++c) {
                    ColumnDimension& d =
                        sheet.column_dimensions.columns.find_or_insert(uint16_t(c), ColumnDimension{uint16_t(c)});
                    d.width = width;
                    d.hidden = hidden;
                }
            }
        }
    }

    void read_cell(XmlReader& x, const std::string& path, Sheet& sheet, uint32_t& row, uint16_t& col, std::string& text,
                   std::string& formula, bool styled) {
        if (row == 0) row = 1;  // a cell outside any row element
        const std::string_view* r = x.attr("r");
        uint32_t crow = row;
        // Without r, the cell takes the next column of the current row. With r, its reference
        // wins, col follows it, and row is left unchanged.
        uint16_t ccol = uint16_t(col + 1);
        if (r) {
            if (!parse_ref(*r, crow, ccol)) {
                std::string s = quote(path) + " (sheet " + quote(sheet.name) + "): cell reference " + quote(*r) +
                                " is outside A1..XFD1048576";
                refuse(s);
            }
        } else if (col >= kMaxColumnNumber) {
            refuse_at(path, sheet, row, col, "more than 16,384 columns");
        }
        col = ccol;
        std::string_view type = "n";
        if (const std::string_view* t = x.attr("t")) type = *t;
        uint32_t xf = 0;
        if (const std::string_view* s = x.attr("s"); s && !parse_uint(*s, xf))
            refuse_at(path, sheet, crow, ccol, "style index " + quote(*s) + " is not a number");
        // A style index is checked only when a cellXfs list was read. Without one, any s value
        // passes, and such a cell still gets a style id further down.
        if (xf && !formats_.empty() && xf >= formats_.size())
            refuse_at(path, sheet, crow, ccol, "style index " + std::to_string(xf) + " has no cell format");
        text.clear();
        formula.clear();
        bool has_value = false, has_formula = false, inline_text = false, shared = false;
        uint32_t shared_index = 0;
        const size_t base = x.depth();
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Error) refuse_at(path, sheet, crow, ccol, x.error());
            if (ev == XmlReader::Pause) refuse_at(path, sheet, crow, ccol, "the cell's XML is cut short");
            if (ev == XmlReader::End && x.depth() < base) break;
            if (ev != XmlReader::Start) continue;
            if (same(x.name(), "v")) {
                if (!x.element_text(text)) refuse_at(path, sheet, crow, ccol, x.error());
                // An empty value element (a formula never calculated) holds no value.
                has_value = !text.empty() || same(type, "str") || same(type, "inlineStr");
            } else if (same(x.name(), "f")) {
                has_formula = true;
                const std::string_view* ft = x.attr("t");
                // A shared formula's first cell holds the formula text; the other cells of its
                // range have an <f> with only si, and the two are told apart below by whether
                // formula is empty.
                shared = ft && same(*ft, "shared");
                if (shared) {
                    const std::string_view* si = x.attr("si");
                    if (!si || !parse_uint(*si, shared_index))
                        refuse_at(path, sheet, crow, ccol, "shared formula without a valid index (si)");
                }
                if (!x.element_text(formula)) refuse_at(path, sheet, crow, ccol, x.error());
            } else if (same(x.name(), "is")) {
                inline_text = true;
                has_value = true;
                if (!read_rich_text(x, text)) refuse_at(path, sheet, crow, ccol, x.error());
            } else if (!x.skip_element()) {
                refuse_at(path, sheet, crow, ccol, x.error());
            }
        }
        // Cells in row-major order (what writers produce) cannot repeat one
        // another; only out-of-order cells are looked up.
        const uint64_t key = pack_key(crow, ccol);
        // A key equal to or below the last buffered key ends in-order mode for the rest of the
        // sheet. The buffered cells are filed first, so that the duplicate lookup from here on
        // sees them.
        if (in_order_ && !pending_.empty() && key <= last_key_) {
            flush_pending(sheet);
            in_order_ = false;
        }
        if (!in_order_ && sheet.cells.find(crow, ccol)) refuse_at(path, sheet, crow, ccol, "the cell appears twice");
        // cell_count_ runs across all sheets, so max_cells limits the whole book; cells that are
        // later dropped as empty still count towards it.
        if (++cell_count_ > options_.max_cells)
            refuse("the file has more than " + std::to_string(options_.max_cells) + " cells (the max_cells limit)");

        CellValue value;
        DataType dtype = DataType::General;
        std::string_view other;
        // fmt is null when no cellXfs were read or when xf lies beyond them.
        const CellFormat* fmt = xf < formats_.size() ? &formats_[xf] : nullptr;
        if (has_value) {
            if (same(type, "s")) {
                uint64_t idx;
                // The index is parsed as 64 bits, so a long digit string is checked against the
                // table size instead of wrapping.
                if (!parse_uint(text, idx) || idx >= strings_.size())
                    refuse_at(path, sheet, crow, ccol,
                              "shared string index " + quote(text) + " is not in the shared strings");
                value = CellValue::text(strings_[idx]);
                dtype = DataType::Text;
            } else if (same(type, "inlineStr") || same(type, "str") || inline_text) {
                // Text from <is> was already unescaped by read_rich_text; only <v> text of a str
                // or inlineStr cell is unescaped here.
                if (!inline_text) unescape_ooxml(text);
                value = CellValue::text(text);
                dtype = DataType::Text;
            } else if (same(type, "b")) {
                // "true" and "false" are accepted besides "0" and "1".
                if (text != "0" && text != "1" && text != "true" && text != "false")
                    refuse_at(path, sheet, crow, ccol, "boolean " + quote(text) + " is neither 0 nor 1");
                value = CellValue::boolean(text == "1" || text == "true");
                dtype = DataType::Bool;
            } else if (same(type, "e")) {
                // An error value stays as its text, with data type Other and the type code "e".
                value = CellValue::text(text);
                dtype = DataType::Other;
                other = "e";
            } else if (same(type, "d")) {
                // A "T" at index 10 becomes a space and a trailing "Z" is dropped. A 10-character,
                // date-only text gets midnight appended before parse_datetime_text reads it.
                std::string t = text;
                if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
                if (t.size() > 0 && t.back() == 'Z') t.pop_back();
                if (t.size() == 10) t += " 00:00:00";
                auto dt = parse_datetime_text(t);
                if (!dt) refuse_at(path, sheet, crow, ccol, "date " + quote(text) + " is not an ISO 8601 date-time");
                value = CellValue::datetime(*dt);
                dtype = DataType::DateTime;
            } else if (same(type, "n")) {
                number_value(text, fmt, value, dtype, path, sheet, crow, ccol);
            } else {
                refuse_at(path, sheet, crow, ccol, "unknown cell type " + quote(type));
            }
        }
        Ref<Cell> cell = Ref<Cell>::make(crow, ccol, std::move(value), dtype);
        // The "e" code is recorded on the cell; a formula found below clears it again.
        if (!other.empty()) cell->set_data_type_text(other);
        if (has_formula && !formula.empty()) unescape_ooxml(formula);
        // A shared formula that has text is the first cell of its range; it is stored with its own
        // position, replacing any earlier one under the same index. A later cell with that index
        // gets the stored text shifted by its offset. Example: a first cell at B2 holding "A1+1"
        // gives a cell at B4 the shift (2, 0) and the text "A3+1".
        if (shared && !formula.empty()) {
            shared_formulas_[shared_index] = SharedFormula{crow, ccol, formula};
        } else if (shared) {
            auto it = shared_formulas_.find(shared_index);
            if (it == shared_formulas_.end())
                refuse_at(path, sheet, crow, ccol,
                          "shared formula " + std::to_string(shared_index) + " has no first cell before this one");
            const SharedFormula& m = it->second;
            formula = shift_formula(m.text, int64_t(crow) - int64_t(m.row), int64_t(ccol) - int64_t(m.col));
        }
        // The formula is stored with a leading "=". A formula cell takes the Formula data type and
        // loses the "e" code.
        if (has_formula && !formula.empty()) {
            cell->ensure_extra().formula = "=" + formula;
            if (!other.empty()) cell->extra->data_type.clear();
            cell->dtype = DataType::Formula;
        }
        // Any non-zero xf whose format is known gets a style id, except a plain format on a
        // DateTime value, which stays unstyled; xf 0 never gets one. used_xfs_ collects every
        // index handed out.
        if (styled && xf && fmt && !(fmt->plain && cell->value.kind() == ValueKind::DateTime)) {
            cell->ensure_extra().style = style_id(xf);
            used_xfs_[xf] = true;
        } else if (styled && xf && !fmt) {
            cell->ensure_extra().style = style_id(xf);
            used_xfs_[xf] = true;
        }
        if (!has_value && !has_formula && !cell->extra) return;  // says nothing
        // In order, the cell is buffered for flush_pending; out of order, it was already checked
        // for a duplicate above and is inserted at once.
        if (in_order_) {
            last_key_ = key;
            pending_.push_back(std::move(cell));
        } else {
            sheet.insert_cell(std::move(cell));
        }
    }

    // Cells gathered in order go into the table in one sized step, sparing
    // it the rehashing of growing cell by cell.
    void flush_pending(Sheet& sheet) {
        sheet.cells.reserve(sheet.cells.size() + pending_.size());
        for (Ref<Cell>& c : pending_) sheet.insert_cell(std::move(c));
        // Swapping with an empty vector releases the buffer's memory, which clear() would keep.
        std::vector<Ref<Cell>>().swap(pending_);
    }

    void number_value(const std::string& text, const CellFormat* fmt, CellValue& value, DataType& dtype,
                      const std::string& path, Sheet& sheet, uint32_t crow, uint16_t ccol) {
        std::string_view s = text;
        // Integral numbers written without a fraction or exponent fit the Integer kind.
        int32_t i;
        // Text that std::from_chars reads fully as an int32 stays an Integer. "1.0", "1E3", a
        // value beyond 32 bits, or text with spaces or a "+" goes through parse_double and becomes
        // a Number.
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        const bool integral = r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
        double d;
        if (integral)
            d = double(i);
        else if (!parse_double(s, d))
            refuse_at(path, sheet, crow, ccol, "number " + quote(text) + " is not a finite number");
        // A number under a date format becomes a DateTime only when serial_datetime accepts it.
        // Serials below 1 (below 0 in the 1904 system), serials in [60, 61) in the 1900 system,
        // and serials past the limit stay numbers.
        if (fmt && fmt->date) {
            DateTime dt;
            if (serial_datetime(d, date1904_, dt)) {
                value = CellValue::datetime(dt);
                dtype = DataType::DateTime;
                return;
            }
        }
        value = integral ? CellValue::integer(i) : CellValue::number(d);
        dtype = DataType::Number;
    }

    void read_comments(const std::string& sheet_path, Sheet& sheet) {
        // Every comments relationship of the sheet is read, and each target part must exist.
        // authors collects the <author> texts in order, so authorId indexes into them.
        for (const Relationship& rel : relationships(sheet_path)) {
            if (!ends_with(rel.type, "/comments")) continue;
            const std::string path = resolve(sheet_path, rel.target);
            std::string xml = part(path, true);
            XmlReader x(xml);
            std::vector<std::string> authors;
            for (;;) {
                auto ev = x.next();
                if (ev == XmlReader::Eof) break;
                if (ev == XmlReader::Error) refuse(quote(path) + ": " + x.error());
                if (ev != XmlReader::Start) continue;
                if (same(x.name(), "author")) {
                    std::string a;
                    if (!x.element_text(a)) refuse(quote(path) + ": " + x.error());
                    authors.push_back(std::move(a));
                } else if (same(x.name(), "comment")) {
                    const std::string_view *ref = x.attr("ref"), *aid = x.attr("authorId");
                    uint32_t crow;
                    uint16_t ccol;
                    if (!ref || !parse_ref(*ref, crow, ccol))
                        refuse(quote(path) + ": comment reference " + quote(ref ? *ref : "") + " is not a cell");
                    // A missing authorId means author 0. When there are no authors and no
                    // authorId, the comment gets an empty author; an authorId with no authors is
                    // refused.
                    size_t a = 0;
                    if (aid && (!parse_uint(*aid, a) || a >= authors.size()))
                        refuse(quote(path) + ": comment author " + quote(*aid) + " is not in the author list");
                    std::string text;
                    if (!read_rich_text(x, text)) refuse(quote(path) + ": " + x.error());
                    if (sheet.comments.size() >= 1u << 20) refuse(quote(path) + ": more than 1,048,576 comments");
                    sheet.comments.push_back(
                        Ref<Comment>::make(crow, ccol, authors.empty() ? std::string() : authors[a], std::move(text)));
                }
            }
        }
    }

    // file_ is only a view, so the string it refers to must outlive the reader.
    std::string_view file_;
    // options_ is held by reference, so the ReadOptions passed in must outlive the reader, as they
    // do for the call in read_workbook.
    const ReadOptions& options_;
    ZipReader zip_;
    std::unordered_map<std::string, std::string> defaults_, overrides_;
    std::string shared_strings_part_, styles_part_;
    std::vector<std::string> strings_;
    std::vector<CellFormat> formats_;
    std::map<uint32_t, bool> used_xfs_;
    bool date1904_ = false;
    uint64_t cell_count_ = 0;
    std::vector<Ref<Cell>> pending_;  // the current sheet's cells, while they come in order
    // last_key_ is the key of the last cell buffered in pending_, the one the next key is compared
    // with.
    uint64_t last_key_ = 0;
    bool in_order_ = true;
    // The current sheet's shared formulas by index, as written at their first cell.
    struct SharedFormula {
        uint32_t row;
        uint16_t col;
        std::string text;
    };
    std::unordered_map<uint32_t, SharedFormula> shared_formulas_;
};

}  // namespace

// A style id is "xf" followed by the cellXfs index; 3 gives "xf3".
std::string style_id(uint32_t xf) { return "xf" + std::to_string(xf); }

// Refused never leaves this function. On a refusal the book is reset to an empty Ref and error
// holds the message, though styles_xml may already have been filled by then.
ReadResult read_workbook(std::string_view file, const ReadOptions& options) {
    ReadResult result;
    try {
        PackageReader(file, options).run(result);
    } catch (const Refused& r) {
        result.book = Ref<Book>();
        result.error = r.what();
    }
    return result;
}

}  // namespace vorlix::xlsx
