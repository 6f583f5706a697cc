// The buffered writer under the safe save and the batch tool's new files:
// whatever the sizes of the writes around its 1 MiB block, the file holds
// the bytes in the order written, no more than a block is ever held back,
// and a disk that takes nothing is an EWriteError.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
#include "files.h"

namespace {

constexpr std::size_t kBlock = 1 << 20;

struct WriteSizes {
    const char* name;
    std::vector<std::size_t> sizes;
};

class BufferedWriterOrder : public testing::TestWithParam<WriteSizes> {};

// A block written while smaller writes wait in the buffer must follow them,
// not overtake them; a write that just fills the buffer must not be lost.
TEST_P(BufferedWriterOrder, TheFileHoldsEveryByteInOrder) {
    const std::string path = testing::TempDir() + "/buffered-" + GetParam().name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> expected;
    {
        BufferedWriter out(fd, BufferedWriter::Writeback::whileWriting);
        for (const std::size_t size : GetParam().sizes) {
            // A period (251) that divides no block, so a misplaced chunk shows.
            const std::size_t start = expected.size();
            for (std::size_t i = start; i < start + size; ++i) expected.push_back(std::uint8_t(i * 7 % 251));
            out.write(expected.data() + start, size);
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_LE(expected.size() - std::size_t(st.st_size), kBlock) << "held back after " << expected.size();
        }
        out.flush();
    }
    ::close(fd);
    const std::vector<std::uint8_t> written = readFile(path);
    ::unlink(path.c_str());
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(written[i], expected[i]) << "byte " << i << " of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferedWriterOrder,
    testing::Values(WriteSizes{"Nothing", {}}, WriteSizes{"EmptyWrites", {0, 5, 0}},
                    WriteSizes{"RowsAcrossBlocks", std::vector<std::size_t>(1500, 3000)},
                    WriteSizes{"FillTheBlockExactlyThenOneMore", {kBlock - 1, 1, 1}},
                    WriteSizes{"ABlockAfterSmallWrites", {10, 20, kBlock, 30}},
                    WriteSizes{"LargerThanABlockAfterASmallWrite", {54, 3 * kBlock + 7, kBlock - 54}},
                    WriteSizes{"PastEightMiBOfWriteback", {100, 9 * kBlock, kBlock / 2}}),
    [](const testing::TestParamInfo<WriteSizes>& info) { return std::string(info.param.name); });

// /dev/full refuses every write with ENOSPC: a block fails at once, a small
// write when it is flushed.
TEST(BufferedWriter, AFullDiskIsAWriteError) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const std::vector<std::uint8_t> block(kBlock, 1);
    BufferedWriter out(fd, BufferedWriter::Writeback::byCaller);
    EXPECT_THROW(out.write(block.data(), block.size()), EWriteError);
    BufferedWriter small(fd, BufferedWriter::Writeback::byCaller);
    EXPECT_NO_THROW(small.write(block.data(), 10));
    EXPECT_THROW(small.flush(), EWriteError);
    ::close(fd);
}

}  // namespace
