// Saves that cannot lose data. Each case prepares a folder with an existing
// out.bmp, saves over it in a child process and checks what is left: on
// failure the old file byte-identical and no temporary file beside it; on
// success the new bytes with the old permission bits.
//
// Permission bits stop no write by root, so when the tests run as root the
// child drops to the unprivileged user `nobody` (65534) before saving, in a
// folder handed over to that user; the cases are skipped with a message when
// that is impossible. Run as an ordinary user, the child keeps that user.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/safe_files.h"
#include "bmp_bytes.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// What the child saw, as its exit code.
enum ChildResult { kSaved = 0, kCannotCreate = 10, kWriteError = 11, kOtherError = 12, kNoPrivilegeDrop = 77 };

// Runs `body` in a child, as `nobody` when this process is root. Returns
// the child's exit code, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(kNoPrivilegeDrop);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Belongs to the user the child runs as.
void handOver(const std::string& path) {
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

TBitmap sample(int width, int height) {
    TBitmap b;
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < 3 * width; ++i) b.ScanLine(y)[i] = std::uint8_t(y * 31 + i);
    return b;
}

int saveAndReport(const TBitmap& bitmap, const std::string& path) {
    try {
        bitmap.SaveToFile(path);
        return kSaved;
    } catch (const EFCreateError& e) {
        return e.Message() == "Cannot create file " + path ? kCannotCreate : kOtherError;
    } catch (const EWriteError& e) {
        return kWriteError;
    } catch (...) {
        return kOtherError;
    }
}

class SafeSave : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "/quarnel-safe-save-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        handOver(dir_);
        target_ = dir_ + "/out.bmp";
        writeFile(target_, old_);
        handOver(target_);
    }
    void TearDown() override {
        chmod(dir_.c_str(), 0755);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The old file is still there, byte for byte, and alone.
    void expectUntouched(const std::vector<std::string>& others = {}) {
        EXPECT_EQ(readFile(target_), old_);
        std::vector<std::string> expected = others;
        expected.push_back("out.bmp");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir_), expected) << "a temporary file was left behind";
    }

    std::string dir_;
    std::string target_;
    const std::vector<std::uint8_t> old_ = std::vector<std::uint8_t>(300, 0x42);
};

#define SKIP_WITHOUT_PRIVILEGE_DROP(result) \
    if ((result) == kNoPrivilegeDrop) GTEST_SKIP() << "cannot drop root privileges to user nobody (65534)"

TEST_F(SafeSave, ReadOnlyFolderIsCannotCreateFileAndLeavesTheOldFile) {
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    const int result = inChild([&] { return saveAndReport(sample(20, 10), target_); });
    SKIP_WITHOUT_PRIVILEGE_DROP(result);
    EXPECT_EQ(result, kCannotCreate);
    expectUntouched();
}

TEST_F(SafeSave, ReadOnlyTargetIsCannotCreateFileAlsoThroughALink) {
    ASSERT_EQ(chmod(target_.c_str(), 0444), 0);
    ASSERT_EQ(symlink("out.bmp", (dir_ + "/link.bmp").c_str()), 0);
    handOver(dir_ + "/link.bmp");
    for (const std::string& path : {target_, dir_ + "/link.bmp"}) {
        const int result = inChild([&] { return saveAndReport(sample(20, 10), path); });
        SKIP_WITHOUT_PRIVILEGE_DROP(result);
        EXPECT_EQ(result, kCannotCreate) << path;
        expectUntouched({"link.bmp"});
    }
    struct stat st {};
    ASSERT_EQ(lstat((dir_ + "/link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SafeSave, ReplacedFileKeepsItsPermissionsAndOwner) {
    for (mode_t mode : {mode_t(0604), mode_t(0600), mode_t(0664)}) {
        ASSERT_EQ(chmod(target_.c_str(), mode), 0);
        struct stat before {};
        ASSERT_EQ(stat(target_.c_str(), &before), 0);
        const int result = inChild([&] { return saveAndReport(sample(20, 10), target_); });
        SKIP_WITHOUT_PRIVILEGE_DROP(result);
        ASSERT_EQ(result, kSaved);
        EXPECT_EQ(readFile(target_), encodeBmp(sample(20, 10)));
        struct stat after {};
        ASSERT_EQ(stat(target_.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.bmp"});
        writeFile(target_, old_);
    }
}

// A target that is not a regular file cannot be replaced by renaming: that
// would swap the node itself for a file (a device such as /dev/null).
TEST_F(SafeSave, DeviceOrFifoAsTargetIsCannotCreateFileAndStays) {
    std::vector<std::string> nodes{"fifo"};
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0666), 0);
    if (geteuid() == 0 && mknod((dir_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back("null");
    ASSERT_EQ(symlink("fifo", (dir_ + "/link.bmp").c_str()), 0);
    for (const std::string& name : {std::string("fifo"), std::string("null"), std::string("link.bmp")}) {
        if (name == "null" && nodes.size() < 2) continue;
        const std::string path = dir_ + "/" + name;
        try {
            sample(2, 2).SaveToFile(path);
            ADD_FAILURE() << name << ": saved";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + path);
        }
    }
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (nodes.size() == 2) {
        ASSERT_EQ(stat((dir_ + "/null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    nodes.push_back("link.bmp");
    expectUntouched(nodes);
}

// The saving process is killed with half the file written: nothing of the
// save may remain, since a killed process cleans up nothing itself.
TEST_F(SafeSave, KilledMidWriteLeavesTheOldFileAndNoTemporaryFile) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::vector<std::uint8_t> image = encodeBmp(sample(1000, 800));  // 2.4 MB
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        SafeFileWriter file(target_);
        file.write(image.data(), image.size() / 2);  // larger than the write buffer: on disk now
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(kOtherError);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child failed before it wrote";
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    expectUntouched();

    // The next save over the same file works as usual.
    sample(4, 4).SaveToFile(target_);
    EXPECT_EQ(readFile(target_), encodeBmp(sample(4, 4)));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.bmp"});
}

// A failed or abandoned writer (an exception between the first write and
// commit) removes what it wrote.
// New files get 0666 less the umask, and saves from many threads at once
// (the batch tool's workers) leave the umask as it was.
TEST_F(SafeSave, ConcurrentSavesKeepTheUmask) {
    const mode_t before = umask(027);
    EXPECT_EQ(fileCreationMask(), 027u);
    TBitmap picture;
    picture.SetSize(2, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) picture.SaveToFile(dir_ + "/new-" + std::to_string(t) + "-" + std::to_string(i) + ".bmp");
        });
    for (std::thread& thread : threads) thread.join();
    const mode_t after = umask(before);
    EXPECT_EQ(after, mode_t(027));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i) {
            struct stat st {};
            ASSERT_EQ(stat((dir_ + "/new-" + std::to_string(t) + "-" + std::to_string(i) + ".bmp").c_str(), &st), 0);
            ASSERT_EQ(st.st_mode & 07777, mode_t(0640)) << t << "-" << i;
        }
}

TEST_F(SafeSave, AbandonedWriterLeavesNothing) {
    {
        SafeFileWriter file(target_);
        const std::vector<std::uint8_t> bytes(3u << 20, 7);
        file.write(bytes.data(), bytes.size());
    }
    expectUntouched();
}

}  // namespace
