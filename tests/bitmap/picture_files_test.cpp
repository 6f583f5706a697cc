// Which names are pictures: the extension rule the file list, opening a path
// and the batch tool share.

#include <gtest/gtest.h>

#include <ostream>

#include "bitmap/picture_files.h"

namespace {

struct ExtensionCase {
    const char* path;
    bool isBmp;
    friend void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }
};

class BmpExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(BmpExtension, AcceptsOnlyDotBmpInAnyCase) {
    EXPECT_EQ(pictures::hasPictureExtension(GetParam().path), GetParam().isBmp) << '"' << GetParam().path << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BmpExtension,
    ::testing::Values(ExtensionCase{"photo.bmp", true}, ExtensionCase{"PHOTO.BMP", true},
                      ExtensionCase{"Photo.Bmp", true}, ExtensionCase{"C:\\Pictures\\lake.bmp", true},
                      ExtensionCase{"/home/me/a.b/lake.bMp", true}, ExtensionCase{".bmp", true},
                      ExtensionCase{"photo.bmp.txt", false}, ExtensionCase{"photo.bmpx", false},
                      ExtensionCase{"photo.bm", false}, ExtensionCase{"photo", false}, ExtensionCase{"", false},
                      ExtensionCase{"dir.bmp/file", false}, ExtensionCase{"dir.bmp\\file", false},
                      ExtensionCase{"C.bmp:stream", false}, ExtensionCase{"a.b\\c", false},
                      ExtensionCase{"photo.", false}, ExtensionCase{"photo. bmp", false}));

}  // namespace
