// What a killed save leaves, and who removes it. A save killed after its
// temporary file got a name leaves a hidden ".NAME.quarnel-XXXXXX" beside
// the target; the next save into that folder removes such files, but only
// regular files of exactly that pattern in that folder that no live writer
// holds locked. Children are killed (SIGKILL) or paused at chosen steps of a
// save through the temporary-file observer, so no result depends on timing.
// Each case runs with unnamed temporary files and with the hidden-name
// fallback (a file system without unnamed files) where the two differ.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/safe_files.h"
#include "bitmap/safe_files_testing.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

TBitmap picture(int shade) {
    TBitmap b;
    b.SetSize(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 24; ++i) b.ScanLine(y)[i] = std::uint8_t(shade * 40 + y * 3 + i);
    return b;
}

// What the observer does in a child when the save reaches `stopStep`: die
// at once, or tell the parent (a byte on `pausedOut`) and wait for its word
// (a byte on `resumeIn`).
TemporaryFileStep stopStep = TemporaryFileStep::created;
bool killThere = false;
int pausedOut = -1, resumeIn = -1;

void stopAtStep(TemporaryFileStep step) {
    if (step != stopStep) return;
    if (killThere) raise(SIGKILL);
    char byte = 1;
    if (write(pausedOut, &byte, 1) != 1 || read(resumeIn, &byte, 1) != 1) _exit(13);
}

const char* stepName(TemporaryFileStep step) {
    switch (step) {
        case TemporaryFileStep::madeUnlocked: return "MadeUnlocked";
        case TemporaryFileStep::created: return "Created";
        case TemporaryFileStep::named: return "Named";
        case TemporaryFileStep::renamed: return "Renamed";
    }
    return "?";
}

// Every path under `folder`, relative to it, sorted; links are not followed.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(entry.path().lexically_relative(folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class TemporaryFiles : public testing::Test {
public:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "/quarnel-stale-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        writeFile(path("out.bmp"), old_);
    }
    void TearDown() override {
        for (const pid_t child : holders_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (const int fd : held_) close(fd);
        allowUnnamedTemporaryFiles(true);
        setTemporaryFileObserver(nullptr);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the folder with TemporaryFile's pattern.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : entries(dir_))
            if (isTemporaryFileName(name)) found.push_back(name);
        return found;
    }
    // A descriptor of `name` held locked by this process until the end of the test.
    void holdLocked(const std::string& name) {
        const int fd = open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        held_.push_back(fd);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
    }
    // `name` held locked by a child process until the end of the test.
    void holdLockedInChild(const std::string& name) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(path(name).c_str(), O_RDWR);
            const char byte = 1;
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        }
        holders_.push_back(child);
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not lock " << name;
        close(ready[0]);
    }

protected:
    std::string dir_;
    const std::vector<std::uint8_t> old_ = std::vector<std::uint8_t>(300, 0x42);
    std::vector<int> held_;
    std::vector<pid_t> holders_;
};

// --- The next save removes exactly the stale files of its own pattern ------

struct EntryCase {
    const char* name;
    std::function<void(TemporaryFiles&, const std::string& dir)> make;
    std::vector<std::string> after;  // every path under the folder after the save
    friend void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }
};

class FolderEntries : public TemporaryFiles, public testing::WithParamInterface<EntryCase> {};

TEST_P(FolderEntries, NextSaveRemovesOnlyStaleTemporariesOfItsOwnPattern) {
    const EntryCase& c = GetParam();
    c.make(*this, dir_);
    picture(1).SaveToFile(path("out.bmp"));
    EXPECT_EQ(tree(dir_), c.after);
    EXPECT_EQ(readFile(path("out.bmp")), encodeBmp(picture(1)));
}

void stale(const std::string& path) { writeFile(path, std::vector<std::uint8_t>(300, 0x17)); }

const char* const kOurs = ".out.bmp.quarnel-Ab12Cd";

INSTANTIATE_TEST_SUITE_P(
    Cleaning, FolderEntries,
    testing::Values(
        EntryCase{"Stale", [](TemporaryFiles&, const std::string& d) { stale(d + "/" + kOurs); }, {"out.bmp"}},
        EntryCase{"StaleBesideAnotherFile",
                  [](TemporaryFiles&, const std::string& d) { stale(d + "/.scan 7.bmp.quarnel-000000"); },
                  {"out.bmp"}},
        EntryCase{"FiveLetters", [](TemporaryFiles&, const std::string& d) { stale(d + "/.out.bmp.quarnel-Ab12C"); },
                  {".out.bmp.quarnel-Ab12C", "out.bmp"}},
        EntryCase{"NotALetter", [](TemporaryFiles&, const std::string& d) { stale(d + "/.out.bmp.quarnel-Ab_2Cd"); },
                  {".out.bmp.quarnel-Ab_2Cd", "out.bmp"}},
        EntryCase{"OtherToolsPattern", [](TemporaryFiles&, const std::string& d) { stale(d + "/.out.bmp.Ab12Cd"); },
                  {".out.bmp.Ab12Cd", "out.bmp"}},
        EntryCase{"NotHidden", [](TemporaryFiles&, const std::string& d) { stale(d + "/out.bmp.quarnel-Ab12Cd"); },
                  {"out.bmp", "out.bmp.quarnel-Ab12Cd"}},
        EntryCase{"NoName", [](TemporaryFiles&, const std::string& d) { stale(d + "/.quarnel-Ab12Cd"); },
                  {".quarnel-Ab12Cd", "out.bmp"}},
        EntryCase{"SomethingAfter", [](TemporaryFiles&, const std::string& d) { stale(d + "/" + kOurs + ".bak"); },
                  {std::string(kOurs) + ".bak", "out.bmp"}},
        EntryCase{"SymbolicLink",
                  [](TemporaryFiles&, const std::string& d) {
                      stale(d + "/keep.bmp");
                      ASSERT_EQ(symlink("keep.bmp", (d + "/" + kOurs).c_str()), 0);
                  },
                  {kOurs, "keep.bmp", "out.bmp"}},
        EntryCase{"Folder",
                  [](TemporaryFiles&, const std::string& d) {
                      ASSERT_EQ(mkdir((d + "/" + kOurs).c_str(), 0755), 0);
                      stale(d + "/" + kOurs + "/" + kOurs);
                  },
                  {kOurs, std::string(kOurs) + "/" + kOurs, "out.bmp"}},
        EntryCase{"Fifo", [](TemporaryFiles&, const std::string& d) { ASSERT_EQ(mkfifo((d + "/" + kOurs).c_str(), 0600), 0); },
                  {kOurs, "out.bmp"}},
        EntryCase{"InASubfolder",
                  [](TemporaryFiles&, const std::string& d) {
                      ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
                      stale(d + "/sub/" + kOurs);
                  },
                  {"out.bmp", "sub", std::string("sub/") + kOurs}},
        EntryCase{"LockedByAnotherDescriptor",
                  [](TemporaryFiles& t, const std::string& d) {
                      stale(d + "/" + kOurs);
                      t.holdLocked(kOurs);
                  },
                  {kOurs, "out.bmp"}},
        EntryCase{"LockedByAnotherProcess",
                  [](TemporaryFiles& t, const std::string& d) {
                      stale(d + "/" + kOurs);
                      t.holdLockedInChild(kOurs);
                  },
                  {kOurs, "out.bmp"}}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The batch tool writes many files to one folder: the folder is read for
// stale files at its first save in this process only.
TEST_F(TemporaryFiles, FolderIsCleanedAtItsFirstSaveOnly) {
    stale(path(kOurs));
    picture(1).SaveToFile(path("out.bmp"));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.bmp"});
    stale(path(kOurs));
    picture(2).SaveToFile(path("second.bmp"));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{kOurs, "out.bmp", "second.bmp"}));
}

// In the fallback, a cleaner in another process can find the writer's new
// hidden file before the writer has locked it, take it for a dead writer's
// and remove it. The writer then makes another one, and the save succeeds.
std::string cleanedFolder;
int cleanings = 0;

void removeTheNewNameOnce(TemporaryFileStep step) {
    if (step != TemporaryFileStep::madeUnlocked || cleanings > 0) return;
    cleanings += int(removeStaleTemporaryFiles(cleanedFolder));
}

TEST_F(TemporaryFiles, FallbackSaveSurvivesACleanerThatRemovedItsFileBeforeTheLock) {
    allowUnnamedTemporaryFiles(false);
    cleanedFolder = dir_;
    cleanings = 0;
    setTemporaryFileObserver(removeTheNewNameOnce);
    picture(1).SaveToFile(path("out.bmp"));
    EXPECT_EQ(cleanings, 1);
    EXPECT_EQ(readFile(path("out.bmp")), encodeBmp(picture(1)));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.bmp"});
}

// --- A save killed at each step, then the next save in the folder ----------

struct KillCase {
    TemporaryFileStep step;
    bool unnamed;           // unnamed temporary files, or the hidden-name fallback
    bool leavesTemporary;   // a hidden file is there right after the kill
    bool replaced;          // out.bmp holds the killed save's picture
    friend void PrintTo(const KillCase& c, std::ostream* out) {
        *out << stepName(c.step) << (c.unnamed ? ", unnamed" : ", fallback");
    }
};

std::string killCaseName(const testing::TestParamInfo<KillCase>& info) {
    return std::string(stepName(info.param.step)) + (info.param.unnamed ? "Unnamed" : "Fallback");
}

class KilledSave : public TemporaryFiles, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledSave, NextSaveInTheFolderLeavesOnlyTheResults) {
    const KillCase& c = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        allowUnnamedTemporaryFiles(c.unnamed);
        stopStep = c.step;
        killThere = true;
        setTemporaryFileObserver(stopAtStep);
        try {
            picture(1).SaveToFile(path("out.bmp"));
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save ended with status " << status;

    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), c.leavesTemporary ? 1u : 0u);
    // The temporary a kill before the rename leaves is the whole new file.
    if (c.step == TemporaryFileStep::named) {
        EXPECT_EQ(readFile(path(left.front())), encodeBmp(picture(1)));
    }
    EXPECT_EQ(readFile(path("out.bmp")), c.replaced ? encodeBmp(picture(1)) : old_);

    picture(2).SaveToFile(path("next.bmp"));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"next.bmp", "out.bmp"}));
    EXPECT_EQ(readFile(path("out.bmp")), c.replaced ? encodeBmp(picture(1)) : old_);
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledSave,
                         testing::Values(KillCase{TemporaryFileStep::created, true, false, false},
                                         KillCase{TemporaryFileStep::created, false, true, false},
                                         KillCase{TemporaryFileStep::named, true, true, false},
                                         KillCase{TemporaryFileStep::named, false, true, false},
                                         KillCase{TemporaryFileStep::renamed, true, false, true},
                                         KillCase{TemporaryFileStep::renamed, false, false, true}),
                         killCaseName);

// --- A live writer's hidden file survives another save in the folder -------

struct LiveCase {
    TemporaryFileStep step;  // where the writer waits while the other save runs
    bool unnamed;
    friend void PrintTo(const LiveCase& c, std::ostream* out) {
        *out << stepName(c.step) << (c.unnamed ? ", unnamed" : ", fallback");
    }
};

class LiveWriter : public TemporaryFiles, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveWriter, ItsTemporaryOutlivesAnotherSaveInTheFolderAndIsRenamed) {
    const LiveCase& c = GetParam();
    int paused[2], resume[2];
    ASSERT_EQ(pipe(paused), 0);
    ASSERT_EQ(pipe(resume), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(paused[0]);
        close(resume[1]);
        allowUnnamedTemporaryFiles(c.unnamed);
        stopStep = c.step;
        killThere = false;
        pausedOut = paused[1];
        resumeIn = resume[0];
        setTemporaryFileObserver(stopAtStep);
        try {
            picture(1).SaveToFile(path("live.bmp"));
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    close(paused[1]);
    close(resume[0]);
    char byte = 0;
    ASSERT_EQ(read(paused[0], &byte, 1), 1) << "the writer ended before the step";
    const std::vector<std::string> live = temporaries();
    ASSERT_EQ(live.size(), 1u);

    picture(2).SaveToFile(path("out.bmp"));
    EXPECT_EQ(temporaries(), live);

    ASSERT_EQ(write(resume[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(readFile(path("live.bmp")), encodeBmp(picture(1)));
    EXPECT_EQ(readFile(path("out.bmp")), encodeBmp(picture(2)));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"live.bmp", "out.bmp"}));
    close(paused[0]);
    close(resume[1]);
}

INSTANTIATE_TEST_SUITE_P(Steps, LiveWriter,
                         testing::Values(LiveCase{TemporaryFileStep::named, true},
                                         LiveCase{TemporaryFileStep::created, false},
                                         LiveCase{TemporaryFileStep::named, false}),
                         [](const testing::TestParamInfo<LiveCase>& info) {
                             return std::string(stepName(info.param.step)) + (info.param.unnamed ? "Unnamed" : "Fallback");
                         });

}  // namespace
