/*
 * Tests the 24-bit TBitmap, the shared pixel-storage limit, TPicture and the error wording
 * helpers, each test building its own objects. Bitmap rows are padded to four bytes and reached
 * through bounds-checked ScanLine calls. Assign shares storage until a writable ScanLine detaches
 * it, and freed large storage may be reused by the next bitmap of that size. fitsPixelStorage and
 * checkPixelStorage decide the size limit, which SetSize reports as an EOSError. TPicture creates
 * its bitmap lazily and notifies OnChange, and errors::withFinalPeriod and errors::userMessage
 * produce the text shown to users.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>

#include <unistd.h>

#include "bitmap/TBitmap.h"
#include "bitmap/TPicture.h"

namespace {

TEST(Bitmap, NewBitmapIsEmpty) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.Empty());
    b.SetPixelFormat(pf24bit);  // an empty bitmap converts without error
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), pf24bit);
}

TEST(Bitmap, StrideRoundsThreeBytesPerPixelUpToFour) {
    // The stride is three bytes per pixel rounded up to a multiple of four: width 5 gives 15,
    // which becomes 16; width 127 gives 381, which becomes 384; width 4 gives exactly 12.
    const struct { int width; std::size_t stride; } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {127, 384}};
    for (const auto& c : cases) {
        TBitmap b;
        b.SetSize(c.width, 2);
        EXPECT_EQ(b.RowStride(), c.stride) << "width " << c.width;
        // Consecutive rows lie exactly one stride apart, so the padding bytes sit between rows.
        EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), std::ptrdiff_t(c.stride)) << "width " << c.width;
    }
}

TEST(Bitmap, ScanLineOutsideTheRowsThrows) {
    TBitmap b;
    b.SetSize(3, 2);
    const TBitmap& constant = b;
    // For a bitmap of 2 rows, -1 is below the first row, 2 is one past the last, and 1000 is far
    // beyond it; both the writable and the const overload must refuse all three.
    for (int row : {-1, 2, 1000}) {
        try {
            b.ScanLine(row);
            FAIL() << "row " << row;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), "Scan line index out of range");
        }
        EXPECT_THROW(constant.ScanLine(row), EInvalidGraphicOperation);
    }
    // A default bitmap has no rows, so even row 0 is out of range.
    EXPECT_THROW(TBitmap().ScanLine(0), EInvalidGraphicOperation);
}

TEST(Bitmap, AssignedCopiesAreIndependentBothWays) {
    TBitmap a;
    a.SetSize(2, 2);
    a.ScanLine(1)[3] = 7;
    TBitmap b;
    // Assign shares a's storage, and the writable ScanLine below must detach b before writing, so
    // a keeps its 7.
    b.Assign(a);
    b.ScanLine(1)[3] = 99;
    EXPECT_EQ(a.ScanLine(1)[3], 7);

    TBitmap c;
    c.Assign(a);
    // The other direction: writing through the source after an Assign leaves both earlier copies
    // untouched.
    a.ScanLine(0)[0] = 42;
    EXPECT_EQ(c.ScanLine(0)[0], 0);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    EXPECT_EQ(c.Width(), 2);
    EXPECT_EQ(c.PixelFormat(), pf24bit);
}

TEST(Bitmap, ReadOnlyRowsDoNotCopySharedStorage) {
    TBitmap a;
    a.SetSize(4, 4);
    TBitmap b;
    b.Assign(a);
    const TBitmap& constB = b;
    // The const ScanLine returns a pointer into a's storage, which shows that Assign shared it
    // rather than copying.
    EXPECT_EQ(constB.ScanLine(0), a.Bits());
    EXPECT_NE(b.ScanLine(0), a.Bits());  // the writable row detaches
}

// Large storage released by one bitmap is handed to the next of that size;
// a new bitmap still starts all zero, and a shared copy detaches intact.
TEST(Bitmap, ReusedLargeStorageStartsZeroedAndCopiesIntact) {
    {
        TBitmap dirty;
        // Each row is 1500 x 3 = 4500 bytes, already a multiple of four, so 1000 rows take
        // 4,500,000 bytes.
        dirty.SetSize(1500, 1000);  // 4.5 MB: large enough to be mapped
        for (int y = 0; y < dirty.Height(); ++y) std::memset(dirty.ScanLine(y), 0xA5, dirty.RowStride());
    }
    TBitmap fresh;
    fresh.SetSize(1500, 1000);
    const auto* bytes = fresh.Bits();
    // Every byte of the new bitmap must be zero, even if it got the storage that dirty filled with
    // 0xA5.
    EXPECT_EQ(std::count(bytes, bytes + fresh.RowStride() * 1000, 0), std::ptrdiff_t(fresh.RowStride() * 1000));

    // With a stride of 4500, byte 4499 of row 999 is the very last byte of the storage.
    fresh.ScanLine(999)[4499] = 7;
    TBitmap copy;
    copy.Assign(fresh);
    copy.ScanLine(0)[0] = 1;  // detaches into storage that may be reused
    // Detaching must copy every row, up to the last byte.
    EXPECT_EQ(copy.ScanLine(999)[4499], 7);
    EXPECT_EQ(copy.ScanLine(500)[100], 0);
    EXPECT_EQ(fresh.ScanLine(0)[0], 0);
}

TEST(Bitmap, SizesOverTheStorageLimitAreRefusedWithASystemError) {
    TBitmap b;
    b.SetSize(2, 2);
    try {
        b.SetSize(65535, 65535);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message().rfind("System Error.  Code: ", 0), 0u) << e.Message();
    }
    // A refused SetSize leaves the previous size in place.
    EXPECT_EQ(b.Width(), 2);  // unchanged
    EXPECT_THROW(b.SetSize(-1, 5), EOSError);
    // A side of 0 is not an error as it is for SetSize; the bitmap simply becomes empty.
    b.SetSize(0, 5);
    EXPECT_TRUE(b.Empty());
}

// The one limit the bitmap, every reader and the batch tool's memory budget
// apply: its exact edge, sides of 0, and sizes whose storage would wrap a
// 64-bit product.
TEST(Bitmap, PixelStorageLimitHasOneExactEdge) {
    const std::uint64_t width = 1000;  // rows of 3000 bytes
    // This is the largest row count whose storage still fits, so rows + 1 is the first count past
    // the edge.
    const std::uint64_t rows = kMaxPixelBytes / rowStride24(width);
    EXPECT_TRUE(fitsPixelStorage(width, rows));
    EXPECT_FALSE(fitsPixelStorage(width, rows + 1));
    EXPECT_FALSE(fitsPixelStorage(0, 1));
    EXPECT_FALSE(fitsPixelStorage(1, 0));
    EXPECT_FALSE(fitsPixelStorage(std::uint64_t(1) << 62, 1));  // 24 x width wraps to 0
    EXPECT_FALSE(fitsPixelStorage(1, ~std::uint64_t(0)));
    EXPECT_NO_THROW(checkPixelStorage(width, rows));
    try {
        checkPixelStorage(width, rows + 1);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOMEM);
        // The detail names the size, the bytes it needs (stride times rows) and the limit.
        EXPECT_EQ(e.Detail(), "1000 x " + std::to_string(rows + 1) + " pixels need " +
                                  std::to_string(rowStride24(width) * (rows + 1)) + " bytes, over the limit of " +
                                  std::to_string(kMaxPixelBytes) + " bytes");
    }
    // Sizes whose storage wraps 64 bits, and a side of 0, are named as
    // such (no division by a zero row).
    for (const auto& [w, h, detail] : std::initializer_list<std::tuple<std::uint64_t, std::uint64_t, std::string>>{
             {std::uint64_t(1) << 62, 1, "4611686018427387904 x 1 pixels need more than 18446744073709551615 bytes"},
             {4294967295u, 4294967295u, "4294967295 x 4294967295 pixels need more than 18446744073709551615 bytes"},
             {0, 7, "0 x 7 pixels: a side of 0"},
             {7, 0, "7 x 0 pixels: a side of 0"}}) {
        // Only the start of each detail is fixed, so the message is compared as a prefix.
        try {
            checkPixelStorage(w, h);
            ADD_FAILURE() << detail;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Detail().substr(0, detail.size()), detail);
        }
    }
}

// The first Bitmap call creates an empty bitmap and fires OnChange once; later calls return that
// same bitmap without notifying.
TEST(Picture, BitmapOfAnEmptyPictureCreatesAnEmptyOneAndNotifies) {
    TPicture p;
    int changes = 0;
    p.OnChange = [&] { ++changes; };
    EXPECT_FALSE(p.HasGraphic());
    TBitmap* b = p.Bitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Empty());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.Bitmap(), b);  // the same bitmap from then on
    EXPECT_EQ(changes, 1);
}

TEST(Picture, AssignKeepsAnIndependentCopy) {
    TPicture p;
    int changes = 0;
    p.OnChange = [&] { ++changes; };
    {
        TBitmap working;
        working.SetSize(3, 1);
        working.ScanLine(0)[0] = 10;
        p.Assign(working);
        working.ScanLine(0)[0] = 20;  // the caller's later writes stay its own
    }
    // Only Assign notifies; the caller's later write does not.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.Bitmap()->ScanLine(0)[0], 10);
}

TEST(Picture, SavingAPictureWithoutGraphicCreatesNoFile) {
    // The process id keeps concurrent runs apart, and the remove clears any leftover file that
    // would otherwise make the check pass wrongly.
    const std::string path = testing::TempDir() + "/no-graphic-" + std::to_string(getpid()) + ".bmp";
    std::remove(path.c_str());
    TPicture p;
    p.SaveToFile(path);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(ErrorBox, PeriodIsAppendedAfterCharactersAboveDot) {
    // A period follows only when the last byte is above '.'. The digit '7', ':', '?', '/' and the
    // UTF-8 bytes qualify; blank, '-', ')' and '!' lie below it. An empty message stays empty.
    const struct { const char* in; const char* out; } cases[] = {
        {"Bitmap image is not valid", "Bitmap image is not valid."},
        {"Stream read error.", "Stream read error."},
        {"No image to save!", "No image to save!"},
        {"ends in blank ", "ends in blank "},
        {"ends in dash-", "ends in dash-"},
        {"(paren)", "(paren)"},
        {"digit 7", "digit 7."},
        {"colon:", "colon:."},
        {"question?", "question?."},
        {"Cannot create file /tmp/x/", "Cannot create file /tmp/x/."},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(errors::withFinalPeriod(c.in), c.out) << c.in;
}

// The error box, the application frame and the batch tool all word an error
// through userMessage; the technical reason is added only on request.
TEST(ErrorBox, EveryErrorKindHasOneWording) {
    // Each kind has a fixed plain wording. Only EInvalidGraphic and std::runtime_error add their
    // own text in parentheses, and an exception of a non-standard type such as an int gets none.
    const struct {
        std::exception_ptr error;
        const char* plain;
        const char* detailed;
    } cases[] = {
        {std::make_exception_ptr(EInvalidGraphic("rle8 delta past the last row")), "Bitmap image is not valid.",
         "Bitmap image is not valid. (rle8 delta past the last row)"},
        {std::make_exception_ptr(EReadError()), "Stream read error.", "Stream read error."},
        {std::make_exception_ptr(std::bad_alloc()), "Out of memory.", "Out of memory."},
        {std::make_exception_ptr(std::runtime_error("boom")), "An unexpected error stopped the operation.",
         "An unexpected error stopped the operation. (boom)"},
        {std::make_exception_ptr(42), "An unexpected error stopped the operation.",
         "An unexpected error stopped the operation."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errors::userMessage(c.error), c.plain);
        EXPECT_EQ(errors::userMessage(c.error, true), c.detailed);
    }
}

}  // namespace
