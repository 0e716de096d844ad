// Moving the relative references of a shared formula to one of its cells.
#include <gtest/gtest.h>

#include <string>

#include "xlsx/formula_shift.hpp"

using vorlix::xlsx::shift_formula;

// Each case gives a formula, a row offset and a column offset, and the expected text. Only
// relative parts move: a "$" pins its row or column. Text inside quoted strings, quoted sheet
// names and table brackets stays as it is, and so does a name followed by "(". A move past the
// grid edge gives #REF!.
TEST(ShiftFormula, MovesRelativeReferencesOnly) {
    struct Case {
        const char* formula;
        // Positive offsets move down and right, negative ones up and left; for example "A2+B2:C3"
        // by -1 rows becomes "A1+B1:C2".
        int rows, cols;
        const char* want;
    };
    const Case cases[] = {
        {"A2*2", 1, 0, "A3*2"},
        {"A2*2", 0, 1, "B2*2"},
        {"A2*2", 0, 0, "A2*2"},
        {"$A2+A$2+$A$2", 3, 2, "$A5+C$2+$A$2"},
        {"SUM(A2:C2)", 1, 1, "SUM(B3:D3)"},
        {"SUM($A$1:A1)", 4, 0, "SUM($A$1:A5)"},
        {"SUM(A:A)", 5, 1, "SUM(B:B)"},
        {"SUM($A:B)", 0, 2, "SUM($A:D)"},
        {"SUM(2:2)", 3, 7, "SUM(5:5)"},
        {"SUM($2:3)", 1, 0, "SUM($2:4)"},
        {"Sheet2!A2+'My sheet'!B$3", 1, 1, "Sheet2!B3+'My sheet'!C$3"},
        {"'It''s A1'!A1", 1, 0, "'It''s A1'!A2"},
        {"\"A1\"&A1&\"say \"\"B2\"\"\"", 1, 0, "\"A1\"&A2&\"say \"\"B2\"\"\""},
        {"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},
        {"LOG10", 1, 0, "LOG11"},  // without "(" it is cell LOG10
        {"_xlfn.CONCAT(A1,TRUE,Rate,x1y)", 1, 0, "_xlfn.CONCAT(A2,TRUE,Rate,x1y)"},
        {"A1*1.5E+3+10", 1, 0, "A2*1.5E+3+10"},
        {"ABCD1+XFE1+A0+A01", 1, 1, "ABCD1+XFE1+A0+A01"},  // names, not cells
        {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
        {"[1]Sheet1!A1", 0, 1, "[1]Sheet1!B1"},
        {"IF(ISERROR(A1),#N/A,#DIV/0!)", 1, 0, "IF(ISERROR(A2),#N/A,#DIV/0!)"},
        {"a1+b2", 1, 0, "A2+B3"},
        {"A1048576+XFD1", 1, 0, "#REF!+XFD2"},
        {"A1048576+XFD1", 0, 1, "B1048576+#REF!"},
        {"A2+B2:C3", -1, 0, "A1+B1:C2"},
        {"A1+SUM(B1:C2)", -1, 0, "#REF!+SUM(#REF!)"},
        {"Sheet2!A1", 0, -1, "Sheet2!#REF!"},
        {"SUM(A:A)+SUM(1:1)", -1, -1, "SUM(#REF!)+SUM(#REF!)"},
        {"$A$1", -5, -5, "$A$1"},
        {"A1:B", 1, 0, "A2:B"},  // a cell and a name, not a range
        {"", 3, 3, ""},
        {"\"open", 1, 0, "\"open"},
    };
    // The failure message carries the formula and both offsets, so a failing case can be found
    // among the rest.
    for (const Case& c : cases)
        EXPECT_EQ(shift_formula(c.formula, c.rows, c.cols), c.want) << c.formula << " by " << c.rows << "," << c.cols;
}

TEST(ShiftFormula, FarMovesStayWithinTheGrid) {
    // 1 + 1048575 = 1048576, the last row, and column 1 + 16383 = 16384, which is XFD, so A1 lands
    // exactly on the bottom-right cell.
    EXPECT_EQ(shift_formula("A1", 1048575, 16383), "XFD1048576");
    // An offset of 2^40 rows is far past the 1048576-row grid, so the reference becomes #REF!
    // instead of landing back inside it.
    EXPECT_EQ(shift_formula("A1", INT64_C(1) << 40, 0), "#REF!");
    // The reverse move takes the last cell back to A1 and uses the whole negative range without
    // hitting #REF!.
    EXPECT_EQ(shift_formula("XFD1048576", -1048575, -16383), "A1");
}
