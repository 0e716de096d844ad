/*
 * Writes a Book into an OutputSink as an xlsx zip package and reports the outcome as a WriteError
 * instead of throwing. write_workbook holds the book's lock shared while plan_sheet copies and
 * checks each sheet into a SheetPlan under that sheet's own lock. It then writes the package
 * entries in a fixed order: content types, root relationships, document properties, workbook,
 * workbook relationships, styles, and then each sheet. A sheet with comments also gets its
 * relationships, comments part and VML drawing. Every part name and relationship id is numbered
 * from the plan's index plus one, so the content types, workbook, relationships and entries all
 * name the same parts. Failed checks throw Refusal and failed zip calls throw SinkFailure; only
 * write_workbook catches them.
 */
#include "xlsx/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "xlsx/sheet_part.hpp"
#include "xlsx/xml_text.hpp"

namespace vorlix::xlsx {

namespace {

// The XML declaration that begins every part string built in this file.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Joined with a suffix such as "worksheet" or "styles" to form a relationship type; the
// core-properties type has a different base and is written out in full.
constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Joined with a suffix such as "spreadsheetml.worksheet+xml" to form a content type.
constexpr std::string_view kTypes = "application/vnd.openxmlformats-officedocument.";

// Every failed check comes through here, and the Refusal unwinds to write_workbook, so planning
// stops at the first problem found.
[[noreturn]] void refuse(const std::string& message) { throw Refusal(message); }

std::string sheet_label(std::string_view name) { return "sheet " + quoted(name); }

// Lowercases only the bytes A to Z and leaves every other byte alone, so "Data" and "DATA" fold to
// the same key but names that differ only in non-ASCII letters do not.
std::string ascii_folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Length is counted in UTF-16 units, so one character outside the Basic Multilingual Plane uses 2
// of the 31. The length test must run first: front() and back() on an empty name would be
// undefined, and refuse throws before they are reached.
void check_name(std::string_view name) {
    const size_t length = utf16_length(name);
    if (length < 1 || length > 31) refuse("sheet name " + quoted(name) + ": a sheet name has 1 to 31 characters");
    if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
        refuse("sheet name " + quoted(name) + ": none of : \\ / ? * [ ] may appear in it");
    if (name.front() == '\'' || name.back() == '\'')
        refuse("sheet name " + quoted(name) + ": it may not begin or end with an apostrophe");
    // Only bytes below 0x20 and 0x7F are refused; the bytes of a multibyte UTF-8 sequence are all
    // 0x80 or above and pass.
    for (unsigned char b : name)
        if (b < 0x20 || b == 0x7F) refuse("sheet name " + quoted(name) + ": it holds a control character");
}

// The condition is negated as a whole so that NaN, which fails every comparison, is refused along
// with infinities and negatives. For example, a value of 300 against a limit of 100 produces
// "<what>: 300 is not within 0..100".
void check_size(double value, double limit, const std::string& what) {
    if (!(std::isfinite(value) && value >= 0.0 && value <= limit)) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        char lim[16];
        auto l = std::to_chars(lim, lim + sizeof lim, limit);
        refuse(what + ": " + std::string(buf, r.ptr) + " is not within 0.." + std::string(lim, l.ptr));
    }
}

// Both ranges are closed on both axes, so ranges that share a single cell count as overlapping:
// A1:B2 and B2:C3 meet at B2.
bool overlaps(const MergeCell& a, const MergeCell& b) {
    return a.start_row <= b.end_row && b.start_row <= a.end_row && a.start_col <= b.end_col && b.start_col <= a.end_col;
}

// Copies what the parts need besides the cells, checking it as it goes.
SheetPlan plan_sheet(const Ref<Sheet>& sheet, size_t index, const WriteOptions& options) {
    SheetPlan p;
    p.sheet = sheet;
    p.index = index;
    // Held until return, so every field comes from a single state of the sheet; each comment's
    // lock is then taken inside it.
    SharedGuard g(sheet->lock);
    p.name = sheet->name;
    p.state = sheet->sheet_state;
    check_name(p.name);
    const std::string label = sheet_label(p.name);
    if (p.state != "visible" && p.state != "hidden" && p.state != "veryHidden")
        refuse(label + ": unknown sheet_state " + quoted(p.state) + " (visible, hidden or veryHidden)");
    // The lookup is by sheet name; a sheet with no entry keeps default SheetOptions.
    if (auto it = options.sheets.find(std::string_view(p.name)); it != options.sheets.end()) p.options = it->second;

    // Each range is copied by value, so normalising it leaves the sheet untouched: a stored C5:A1
    // becomes A1:C5.
    for (MergeCell m : sheet->merge_cells) {
        if (m.start_row > m.end_row) std::swap(m.start_row, m.end_row);
        if (m.start_col > m.end_col) std::swap(m.start_col, m.end_col);
        // Only the two corners are checked, because after normalising every cell of the range lies
        // between them.
        for (auto [row, col] : {std::pair(m.start_row, m.start_col), std::pair(m.end_row, m.end_col)})
            if (row < 1 || row > kMaxRow || col < 1 || col > kMaxColumn)
                refuse(where(p.name, row, col) +
                       ": a merged range reaches outside the file's rows 1..1048576 and "
                       "columns 1..16384");
        // Compared after normalising, so B2:A1 and A1:B2 count as the same range.
        if (std::find(p.merges.begin(), p.merges.end(), m) != p.merges.end())
            continue;  // the same range twice merges once
        p.merges.push_back(m);
    }
    // Overlapping ranges make a file that spreadsheet programs repair: sweep by top row.
    {
        // A sorted copy is used so that p.merges keeps the sheet's order. Because ranges are
        // sorted by top row, the inner loop stops at the first range that starts below range i's
        // bottom row. For example, A1:A3 is compared with a range starting in row 3 but not with
        // one starting in row 4.
        std::vector<MergeCell> byTop = p.merges;
        std::sort(byTop.begin(), byTop.end(), [](const MergeCell& a, const MergeCell& b) {
            return std::tie(a.start_row, a.start_col) < std::tie(b.start_row, b.start_col);
        });
        for (size_t i = 0; i < byTop.size(); ++i)
            for (size_t j = i + 1; j < byTop.size() && byTop[j].start_row <= byTop[i].end_row; ++j)
                if (overlaps(byTop[i], byTop[j])) {
                    const MergeCell& m = byTop[j];
                    // The range named in the message is the later one of the pair in top-row
                    // order.
                    refuse(where(p.name, m.start_row, m.start_col) + ": the merged range " +
                           cell_ref(m.start_row, m.start_col) + ":" + cell_ref(m.end_row, m.end_col) +
                           " overlaps another merged range");
                }
    }

    p.default_height = sheet->row_dimensions.default_height;
    p.default_width = sheet->column_dimensions.default_width;
    check_size(p.default_height, kMaxRowHeight, label + ": default row height");
    check_size(p.default_width, kMaxColumnWidth, label + ": default column width");
    // Sorted here because SheetPlan promises rows in ascending order to the part writers; row 0 is
    // refused below.
    p.rows = sheet->row_dimensions.rows.entries();
    std::sort(p.rows.begin(), p.rows.end(), [](auto& a, auto& b) { return a.row_num < b.row_num; });
    for (const RowDimension& r : p.rows) {
        const std::string what = label + ", row " + std::to_string(r.row_num);
        if (r.row_num < 1 || r.row_num > kMaxRow) refuse(what + ": outside the file's rows 1..1048576");
        check_size(r.height, kMaxRowHeight, what + " height");
    }
    p.columns = sheet->column_dimensions.columns.entries();
    std::sort(p.columns.begin(), p.columns.end(), [](auto& a, auto& b) { return a.col_num < b.col_num; });
    for (const ColumnDimension& c : p.columns) {
        const std::string what = label + ", column " + std::to_string(c.col_num);
        if (c.col_num < 1 || c.col_num > kMaxColumn) refuse(what + ": outside the file's columns 1..16384");
        check_size(c.width, kMaxColumnWidth, what + " width");
    }

    // The file holds one note per cell: several comments on a cell are joined
    // as "author: text" paragraphs, their authors listed once each.
    std::map<uint64_t, std::vector<std::pair<std::string, std::string>>> notes;
    // The map is ordered by the packed key, and decoding it below gives the row from the high bits
    // and the column from the low 16 bits, so notes come out ordered by row and then by column.
    for (const Ref<Comment>& cm : sheet->comments) {
        SharedGuard cg(cm->lock);
        if (cm->row < 1 || cm->row > kMaxRow || cm->column < 1 || cm->column > kMaxColumn)
            refuse(where(p.name, cm->row, cm->column) +
                   ": a comment outside the file's rows 1..1048576 and columns 1..16384");
        // The length is counted in UTF-16 units, like sheet names.
        if (utf16_length(cm->text) > kMaxText)
            refuse(where(p.name, cm->row, cm->column) + ": comment longer than 32,767 characters");
        notes[pack_key(cm->row, cm->column)].emplace_back(cm->author, cm->text);
    }
    for (auto& [key, group] : notes) {
        CommentNote n{uint32_t(key >> 16), uint16_t(key & 0xFFFF), {}, {}};
        // A lone comment keeps its text as written, with no author prefix.
        if (group.size() == 1) {
            n.author = std::move(group[0].first);
            n.text = std::move(group[0].second);
        } else {
            // seen holds views into group's strings, which stay alive and unchanged for the whole
            // loop. For example, comments by alpha, beta and alpha give the text "alpha:
            // x\n\nbeta: y\n\nalpha: z" and the author "alpha, beta".
            std::vector<std::string_view> seen;
            for (auto& [author, text] : group) {
                if (!n.text.empty()) n.text += "\n\n";
                n.text.append(author).append(": ").append(text);
                if (std::find(seen.begin(), seen.end(), std::string_view(author)) == seen.end()) {
                    if (!seen.empty()) n.author += ", ";
                    n.author += author;
                    seen.push_back(author);
                }
            }
        }
        p.comments.push_back(std::move(n));
    }

    const SheetOptions& o = p.options;
    auto check_cell = [&](uint32_t row, uint32_t col, const char* what) {
        if (row < 1 || row > kMaxRow || col < 1 || col > kMaxColumn)
            refuse(label + ": " + what + " outside the file's rows 1..1048576 and columns 1..16384");
    };
    // Skipped when both values are zero; otherwise the pair is checked as a single cell.
    if (o.freeze_row || o.freeze_col) check_cell(o.freeze_row, o.freeze_col, "freeze_panes");
    // filter_top of zero means the sheet has no autofilter; otherwise both corners are checked.
    if (o.filter_top) {
        check_cell(o.filter_top, o.filter_left, "autofilter");
        check_cell(o.filter_bottom, o.filter_right, "autofilter");
    }
    // repeat_first of zero means no print titles; column 1 is passed only so that the column test
    // passes.
    if (o.repeat_first) {
        check_cell(o.repeat_first, 1, "repeat_rows");
        check_cell(o.repeat_last, 1, "repeat_rows");
    }
    return p;
}

// 'Name' as formulas and defined names quote a sheet.
std::string sheet_reference(std::string_view name) {
    // Always quotes the name, and doubles each apostrophe: It's becomes 'It''s'.
    std::string s = "'";
    for (char c : name) {
        s += c;
        if (c == '\'') s += '\'';
    }
    s += '\'';
    return s;
}

// Appends an absolute reference: row 3 and column 2 give $B$3.
void abs_cell(std::string& out, uint32_t row, uint16_t col) {
    out += '$';
    append_column_letters(out, col);
    out += '$';
    out += std::to_string(row);
}

std::string content_types(const std::vector<SheetPlan>& plans) {
    std::string x(kXmlHead);
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // The vml default is declared only when at least one sheet has comments, which matches the
    // drawings write_workbook adds.
    bool comments = std::any_of(plans.begin(), plans.end(), [](auto& p) { return !p.comments.empty(); });
    if (comments) {
        x += "<Default Extension=\"vml\" ContentType=\"";
        x += kTypes;
        x += "vmlDrawing\"/>";
    }
    x += "<Override PartName=\"/xl/workbook.xml\" ContentType=\"";
    x += kTypes;
    x += "spreadsheetml.sheet.main+xml\"/>";
    for (const SheetPlan& p : plans) {
        const std::string n = std::to_string(p.index + 1);
        x += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"";
        x += kTypes;
        x += "spreadsheetml.worksheet+xml\"/>";
        if (!p.comments.empty()) {
            x += "<Override PartName=\"/xl/comments" + n + ".xml\" ContentType=\"";
            x += kTypes;
            x += "spreadsheetml.comments+xml\"/>";
        }
    }
    x += "<Override PartName=\"/xl/styles.xml\" ContentType=\"";
    x += kTypes;
    x += "spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" ContentType=\"";
    x += kTypes;
    x += "extended-properties+xml\"/></Types>";
    return x;
}

// The values are appended without XML escaping; every caller in this file builds them from fixed
// text and numbers.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
    std::string x = "<Relationship Id=\"";
    x += id;
    x += "\" Type=\"";
    x += type;
    x += "\" Target=\"";
    x += target;
    x += "\"/>";
    return x;
}

constexpr std::string_view kRelsOpen =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

std::string root_rels() {
    std::string x(kXmlHead);
    x += kRelsOpen;
    x += relationship("rId1", std::string(kRelTypes) + "officeDocument", "xl/workbook.xml");
    x += relationship("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                      "docProps/core.xml");
    x += relationship("rId3", std::string(kRelTypes) + "extended-properties", "docProps/app.xml");
    x += "</Relationships>";
    return x;
}

// created is written as both the creation time and the modification time.
std::string core_props(const WriteOptions& o) {
    std::string x(kXmlHead);
    x += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dc:creator>";
    append_xml_text(x, o.creator);
    x += "</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">";
    append_xml_text(x, o.created);
    x += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
    append_xml_text(x, o.created);
    x += "</dcterms:modified></cp:coreProperties>";
    return x;
}

std::string app_props() {
    std::string x(kXmlHead);
    x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>vorlix</Application></Properties>";
    return x;
}

// active is the position of the first visible sheet. sheetId and r:id are index+1 and match the
// ids in workbook_rels, while localSheetId is the 0-based index. Defined names are gathered
// separately so the definedNames element appears only when some sheet needs one. For example, a
// filter on rows 1 to 10 and columns 1 to 4 of sheet It's gives 'It''s'!$A$1:$D$10, which is then
// escaped; print titles for rows 1 to 3 give 'It''s'!$1:$3.
std::string workbook_xml(const std::vector<SheetPlan>& plans, size_t active) {
    std::string x(kXmlHead);
    x += "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<bookViews><workbookView activeTab=\"";
    x += std::to_string(active);
    x += "\"/></bookViews><sheets>";
    for (const SheetPlan& p : plans) {
        x += "<sheet name=\"";
        append_xml_text(x, p.name, true);
        x += "\" sheetId=\"" + std::to_string(p.index + 1) + "\"";
        if (p.state != "visible") x += " state=\"" + p.state + "\"";
        x += " r:id=\"rId" + std::to_string(p.index + 1) + "\"/>";
    }
    x += "</sheets>";
    std::string names;
    for (const SheetPlan& p : plans) {
        const SheetOptions& o = p.options;
        const std::string local = std::to_string(p.index);
        if (o.filter_top) {
            names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + local + "\" hidden=\"1\">";
            std::string ref = sheet_reference(p.name) + "!";
            abs_cell(ref, o.filter_top, o.filter_left);
            ref += ':';
            abs_cell(ref, o.filter_bottom, o.filter_right);
            append_xml_text(names, ref);
            names += "</definedName>";
        }
        if (o.repeat_first) {
            names += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"" + local + "\">";
            std::string ref =
                sheet_reference(p.name) + "!$" + std::to_string(o.repeat_first) + ":$" + std::to_string(o.repeat_last);
            append_xml_text(names, ref);
            names += "</definedName>";
        }
    }
    if (!names.empty()) x += "<definedNames>" + names + "</definedNames>";
    x += "</workbook>";
    return x;
}

std::string workbook_rels(const std::vector<SheetPlan>& plans) {
    std::string x(kXmlHead);
    x += kRelsOpen;
    for (const SheetPlan& p : plans) {
        const std::string n = std::to_string(p.index + 1);
        x += relationship("rId" + n, std::string(kRelTypes) + "worksheet", "worksheets/sheet" + n + ".xml");
    }
    // The styles id follows the sheet ids: with 3 sheets, the sheets use rId1 to rId3 and styles
    // uses rId4, so no ids collide.
    x += relationship("rId" + std::to_string(plans.size() + 1), std::string(kRelTypes) + "styles", "styles.xml");
    x += "</Relationships>";
    return x;
}

// Written only for sheets that have comments; targets are relative to xl/worksheets.
std::string sheet_rels(const SheetPlan& p) {
    const std::string n = std::to_string(p.index + 1);
    std::string x(kXmlHead);
    x += kRelsOpen;
    x += relationship("rId1", std::string(kRelTypes) + "vmlDrawing", "../drawings/vmlDrawing" + n + ".vml");
    x += relationship("rId2", std::string(kRelTypes) + "comments", "../comments" + n + ".xml");
    x += "</Relationships>";
    return x;
}

// A false result becomes SinkFailure, which write_workbook turns into TooLarge or Io.
void entry(ZipWriter& zip, const std::string& name, const std::string& text, int level) {
    if (!zip.add_entry(name, text, level)) throw SinkFailure{};
}

}  // namespace

WriteError write_workbook(const Book& book, const WriteOptions& options, OutputSink& sink) {
    WriteError err;
    ZipWriter zip(sink);
    try {
        // Held across both planning and writing, until the try block ends.
        SharedGuard bg(book.lock);
        std::vector<SheetPlan> plans;
        plans.reserve(book.sheets.size());
        // Duplicate names are detected on the folded form: after "Data", a sheet named "data"
        // fails the insert and is refused.
        std::set<std::string> folded;
        for (size_t i = 0; i < book.sheets.size(); ++i) {
            plans.push_back(plan_sheet(book.sheets[i], i, options));
            if (!folded.insert(ascii_folded(plans.back().name)).second)
                refuse("sheet name " + quoted(plans.back().name) +
                       ": used twice (the file ignores case in sheet names)");
        }
        // The first visible sheet becomes both the active tab and the selected one, because a
        // hidden sheet cannot open first.
        auto visible = std::find_if(plans.begin(), plans.end(), [](auto& p) { return p.state == "visible"; });
        if (visible == plans.end()) refuse("the book has no visible sheet; a workbook needs one");
        visible->selected = true;

        const int level = options.level;
        entry(zip, "[Content_Types].xml", content_types(plans), level);
        entry(zip, "_rels/.rels", root_rels(), level);
        entry(zip, "docProps/app.xml", app_props(), level);
        entry(zip, "docProps/core.xml", core_props(options), level);
        entry(zip, "xl/workbook.xml", workbook_xml(plans, size_t(visible - plans.begin())), level);
        entry(zip, "xl/_rels/workbook.xml.rels", workbook_rels(plans), level);
        entry(zip, "xl/styles.xml", options.styles_xml, level);
        // The worksheet is streamed between begin and end instead of being built as a string, and
        // it receives the plan by non-const reference.
        for (SheetPlan& p : plans) {
            const std::string n = std::to_string(p.index + 1);
            if (!zip.begin("xl/worksheets/sheet" + n + ".xml")) throw SinkFailure{};
            write_worksheet(p, options, zip);
            if (!zip.end()) throw SinkFailure{};
            if (!p.comments.empty()) {
                entry(zip, "xl/worksheets/_rels/sheet" + n + ".xml.rels", sheet_rels(p), level);
                entry(zip, "xl/comments" + n + ".xml", comments_xml(p), level);
                entry(zip, "xl/drawings/vmlDrawing" + n + ".vml", vml_drawing(p), level);
            }
        }
        if (!zip.finish()) throw SinkFailure{};
    } catch (const Refusal& r) {
        err.kind = WriteError::Value;
        err.message = r.what();
    } catch (const SinkFailure&) {
        // too_large distinguishes passing the container's size limit from any other sink failure.
        if (zip.too_large()) {
            err.kind = WriteError::TooLarge;
            err.message = "the file would pass 4 GiB, the most a zip container without zip64 holds";
        } else {
            err.kind = WriteError::Io;
            err.message = "writing the file failed";
        }
    }
    // Returned unchanged, as default-constructed, when no Refusal or SinkFailure was caught.
    return err;
}

}  // namespace vorlix::xlsx
