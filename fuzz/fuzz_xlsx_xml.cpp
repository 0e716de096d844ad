// The .xlsx reader's XML layer: the input (up to a NUL byte) is the sheet
// part and (after it) the shared strings part of an otherwise sound package,
// stored without compression so every byte reaches the XML reader.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "fuzz_common.hpp"
#include "xlsx/reader.hpp"

namespace {

// Zip fields are little-endian, so the low byte goes first; only the low 16 bits of v are written,
// e.g. 0x0102 becomes the bytes 0x02, 0x01.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
// Writes four little-endian bytes as the low half followed by the high half, e.g. 0x04034b50
// becomes 50 4b 03 04.
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Builds a whole zip in memory with every part stored uncompressed: each part's local header and
// bytes go into out in order while its central directory entry collects in dir, then dir and the
// end record are appended. A part's offset is taken before its header is written so its directory
// entry can point back at it.
std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>>& parts) {
    std::string out, dir;
    for (const auto& [name, data] : parts) {
        // The same zlib CRC-32 goes into both headers, so a reader that checks checksums accepts
        // every part.
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const uint32_t offset = uint32_t(out.size());
        // Local header: version 20 needed, flags 0, method 0 (stored) and a zero time and date.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        // Compressed and uncompressed sizes are equal because nothing is compressed.
        put32(out, uint32_t(data.size()));
        put32(out, uint32_t(data.size()));
        put16(out, uint32_t(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        // Directory entry: the local header's fields again, then zero extra, comment, disk and
        // attribute fields, and the local header's offset.
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, uint32_t(data.size()));
        put32(dir, uint32_t(data.size()));
        put16(dir, uint32_t(name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += name;
    }
    // The directory begins right after the last part's bytes.
    const uint32_t dir_offset = uint32_t(out.size());
    out += dir;
    // End record: disk numbers 0, both entry counts equal to the number of parts, then the
    // directory's size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(parts.size()));
    put16(out, uint32_t(parts.size()));
    put32(out, uint32_t(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

constexpr std::string_view kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
    "spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\""
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>";
constexpr std::string_view kRootRels =
    "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
// The one sheet's r:id rId1 resolves through kWorkbookRels to worksheets/sheet1.xml, and rId2
// there names the shared strings part.
constexpr std::string_view kWorkbook =
    "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kWorkbookRels =
    "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"http://"
    "schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Only the first NUL splits the input; with no NUL the whole input is the sheet and the shared
    // strings part is empty.
    const size_t nul = input.find('\0');
    const std::string_view sheet = input.substr(0, nul);
    const std::string_view strings = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    const std::string zip = stored_zip({{"[Content_Types].xml", kTypes},
                                        {"_rels/.rels", kRootRels},
                                        {"xl/workbook.xml", kWorkbook},
                                        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                        {"xl/worksheets/sheet1.xml", sheet},
                                        {"xl/sharedStrings.xml", strings}});
    vorlix::xlsx::ReadOptions options;
    options.max_cells = 1u << 20;
    vorlix::xlsx::ReadResult r = vorlix::xlsx::read_workbook(zip, options);
    // The condition holds for a book with an error text or for neither, so exactly one of the two
    // must come back.
    if (r.error.empty() == !r.book) fuzz::fail("a result that is both or neither a book and a refusal", input, r.error);
    // The fixed workbook names one sheet, so any book that is returned must hold exactly one.
    if (r.book && r.book->sheets.size() != 1) fuzz::fail("the one sheet went missing", input);
    return 0;
}
