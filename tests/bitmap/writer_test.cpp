/*
 * Tests the BMP writer and how pictures are saved to files. encodeBmp is checked for its header
 * fields and bottom-first row order, and LoadFromMemory followed by encodeBmp must keep every
 * byte, including row fill and a palette read from a file. SaveToFile is then checked on real
 * files: an empty picture gives a zero-byte file, and an existing file is replaced with its
 * permissions kept. A symbolic link is followed rather than replaced, a missing folder raises
 * EFCreateError, and a write cut short by a file-size limit leaves the old bytes and no stray
 * file.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "bitmap/TBitmap.h"
#include "bitmap/TPicture.h"
#include "bitmap/bmp_writer.h"
#include "bmp_bytes.h"
#include "files.h"

namespace {

// A new, empty folder of this process's own under the test temp dir.
std::string freshFolder(const std::string& name) {
    // mkdtemp fills in the XXXXXX in place, so the string then names the folder it made; on
    // failure the test is marked failed but the unfilled pattern is still returned.
    std::string pattern = testing::TempDir() + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a folder " << pattern;
    return pattern;
}

TBitmap sample(int width, int height) {
    TBitmap b;
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < 3 * width; ++i) b.ScanLine(y)[i] = std::uint8_t(y * 40 + i);
    return b;
}

TEST(Writer, TwentyFourBitFileLayoutFieldByField) {
    // 3 pixels of 3 bytes is 9, rounded up to a multiple of 4 is 12; two rows make 24 bytes after
    // the 54-byte header, 78 in all.
    const TBitmap b = sample(3, 2);  // stride 12: 9 pixel bytes and 3 fill bytes
    const auto f = encodeBmp(b);
    ASSERT_EQ(f.size(), 54u + 24u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(field32(f, 2), 78u);   // file size
    EXPECT_EQ(field32(f, 6), 0u);    // reserved
    EXPECT_EQ(field32(f, 10), 54u);  // pixel offset
    EXPECT_EQ(field32(f, 14), 40u);
    EXPECT_EQ(field32(f, 18), 3u);
    EXPECT_EQ(field32(f, 22), 2u);   // positive: bottom row first
    EXPECT_EQ(field16(f, 26), 1u);
    EXPECT_EQ(field16(f, 28), 24u);
    EXPECT_EQ(field32(f, 30), 0u);
    EXPECT_EQ(field32(f, 34), 24u);  // stride x height
    EXPECT_EQ(field32(f, 46), 0u);   // colours used
    EXPECT_EQ(field32(f, 50), 0u);
    // The height is positive, so ScanLine(1) comes first at 54, and ScanLine(0) follows at
    // 54+12=66.
    EXPECT_EQ(0, std::memcmp(f.data() + 54, b.ScanLine(1), 12));  // bottom row first
    EXPECT_EQ(0, std::memcmp(f.data() + 66, b.ScanLine(0), 12));
}

TEST(Writer, RoundTripKeepsEveryByteIncludingFill) {
    for (int width : {1, 2, 3, 4, 5, 33}) {
        TBitmap b = sample(width, 3);
        // For width 1 the stride is 4, so this is fill byte 3; for width 4 the stride is 12 with
        // no fill, so it is the last pixel byte.
        b.ScanLine(0)[b.RowStride() - 1] = 0x5A;  // a fill byte (or the last pixel byte) survives
        const auto bytes = encodeBmp(b);
        TBitmap back;
        back.LoadFromMemory(bytes.data(), bytes.size());
        ASSERT_EQ(back.Width(), width);
        for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(back.ScanLine(y), b.ScanLine(y), b.RowStride())) << width;
    }
}

TEST(Writer, APaletteFromTheFileIsWrittenAgain) {
    BmpBytes f;
    f.width = 2;
    f.bitCount = 8;
    // i*0x010101 puts i in each colour byte, so entry 200 is gray 200.
    for (std::uint32_t i = 0; i < 256; ++i) f.palette.push_back(i * 0x010101);
    f.pixels = {7, 200, 0, 0};
    TBitmap b;
    const auto in = f.build();
    b.LoadFromMemory(in.data(), in.size());
    b.SetPixelFormat(pf24bit);
    const auto out = encodeBmp(b);
    // 54 + 256*4 = 1078: the table stays between header and pixels even though the pixels are now
    // 24-bit.
    EXPECT_EQ(field32(out, 10), 1078u);
    EXPECT_EQ(field32(out, 46), 256u);
    EXPECT_EQ(field16(out, 28), 24u);
    EXPECT_EQ(out[54 + 4 * 200 + 2], 200);  // entry 200's red
    // Pixel rows start at 1078; bytes 3..5 are the second pixel, index 200, which is gray 200.
    EXPECT_EQ(out[1078 + 3], 200);          // second pixel: palette colour 200
}

TEST(Writer, TwentyFourBitFileWithoutTableComesBackWithout) {
    BmpBytes file;
    file.width = 1;
    file.pixels = {1, 2, 3, 0};
    const auto in = file.build();
    TBitmap b;
    b.LoadFromMemory(in.data(), in.size());
    const auto out = encodeBmp(b);
    EXPECT_EQ(field32(out, 10), 54u);
    EXPECT_EQ(field32(out, 46), 0u);
}

TEST(Writer, EmptyBitmapWritesAZeroByteFileThatReadsBackEmpty) {
    const std::string dir = freshFolder("empty");
    const std::string path = dir + "/empty.bmp";
    TPicture picture;
    picture.Bitmap();
    picture.SaveToFile(path);
    EXPECT_TRUE(readFile(path).empty());
    EXPECT_EQ(entries(dir).size(), 1u);
    TBitmap back;
    back.LoadFromFile(path);
    EXPECT_TRUE(back.Empty());
}

TEST(SafeSave, ReplacesAnExistingFileAndKeepsItsPermissions) {
    const std::string dir = freshFolder("replace");
    const std::string path = dir + "/out.bmp";
    writeFile(path, {1, 2, 3});
    chmod(path.c_str(), 0640);
    sample(2, 2).SaveToFile(path);
    EXPECT_EQ(readFile(path), encodeBmp(sample(2, 2)));
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir).size(), 1u);  // no temporary file left
}

TEST(SafeSave, ThroughASymbolicLinkReplacesTheFileItPointsTo) {
    const std::string dir = freshFolder("link");
    writeFile(dir + "/real.bmp", {9});
    ASSERT_EQ(symlink("real.bmp", (dir + "/link.bmp").c_str()), 0);
    sample(1, 1).SaveToFile(dir + "/link.bmp");
    struct stat st {};
    lstat((dir + "/link.bmp").c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(dir + "/real.bmp"), encodeBmp(sample(1, 1)));
}

TEST(SafeSave, MissingFolderIsCannotCreateFile) {
    const std::string path = testing::TempDir() + "/no/such/folder/out.bmp";
    try {
        sample(1, 1).SaveToFile(path);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + path);
    }
}

TEST(SafeSave, AFullDiskLeavesTheOldFileByteIdentical) {
    const std::string dir = freshFolder("full");
    const std::string path = dir + "/out.bmp";
    const std::vector<std::uint8_t> old(100, 0x42);
    writeFile(path, old);
    // The child saves under a 4 KB file-size limit, so the disk "fills" part
    // way through; it reports what it caught through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, passing the limit makes the write fail instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // 100 rows of 300 bytes plus the header is far past the 4096-byte limit.
            sample(100, 100).SaveToFile(path);
        } catch (const EWriteError& e) {
            // 10 means the expected message, 11 another message, 12 another exception, and 0 no
            // exception at all.
            _exit(e.Message() == "Stream write error" ? 10 : 11);
        } catch (...) {
            _exit(12);
        }
        // _exit skips atexit handlers, so the child does not run the test framework's exit work.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.bmp"});
}

}  // namespace
