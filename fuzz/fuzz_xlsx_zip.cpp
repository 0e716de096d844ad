// The .xlsx reader over arbitrary bytes: the zip layer (directory, local
// headers, inflate, sizes, checksums, limits) and everything behind it. Any
// input gives a book or a refusal; a book holds only cells the file format
// can address, each once.
#include <cstdint>
#include <string_view>

#include "fuzz_common.hpp"
#include "xlsx/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vorlix::xlsx::ReadOptions options;
    // Small limits keep each run quick; the limits themselves are under test.
    options.limits.max_entry_size = 16u << 20;
    options.limits.max_total_size = 64u << 20;
    options.max_cells = 1u << 20;
    vorlix::xlsx::ReadResult r = vorlix::xlsx::read_workbook(input, options);
    if (r.error.empty() == !r.book) fuzz::fail("a result that is both or neither a book and a refusal", input, r.error);
    if (r.book) {
        for (const auto& sheet : r.book->sheets) {
            size_t n = 0;
            sheet->cells.for_each([&](vorlix::Cell* c) {
                ++n;
                if (c->row < 1 || c->row > 1048576 || c->column < 1 || c->column > 16384)
                    fuzz::fail("a cell outside the sheet", input);
            });
            if (n != sheet->ordered_cells().size()) fuzz::fail("the cell table and the cell order disagree", input);
        }
    }
    return 0;
}
