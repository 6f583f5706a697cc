#include "run_jobs.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
#include "formats/picture_format.h"
#include "formats/png_io.h"
#include "formats/png_rows.h"
#include "imaging/bmp_rows.h"
#include "imaging/engine.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/recipe.h"
#include "memory_budget.h"
#include "option_table.h"
#include "ordered_runner.h"
#include "result_files.h"

namespace cli {

namespace {

using Outcome = ReportLine::Outcome;

std::atomic<int> stopRequest{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void requestStop(int signal) { stopRequest.store(signal); }

// The progress of a run on stderr: how many files are done of how many, the
// percentage, files per second and the time left at that rate. On a
// terminal one line, redrawn at most ten times a second, that also names
// the file last started. Elsewhere (a log, a Slurm .out file) a line every
// QUARNEL_PROGRESS_INTERVAL seconds (default 30), and one at the end when
// any came before, so a short run prints nothing. Nothing at all with -q.
// Called on the thread that runs the batch only.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    Progress(std::size_t total, bool quiet)
        : total_(total), terminal_(!quiet && ::isatty(STDERR_FILENO) == 1), logged_(!quiet && !terminal_),
          start_(Clock::now()), lastShown_(start_) {
        if (const char* text = std::getenv("QUARNEL_PROGRESS_INTERVAL")) {
            char* end = nullptr;
            const double seconds = std::strtod(text, &end);
            if (end != text && *end == '\0' && seconds >= 0 && seconds < 1e9)
                interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        }
    }
    void started(std::size_t index, std::string what) {
        index_ = index;
        what_ = std::move(what);
        if (terminal_) show(false);  // a log tells of files done only
    }
    void finished() {
        ++done_;
        show(false);
    }
    // Clears the line so that an error or the summary starts on a clean one.
    void clear() {
        if (!terminal_ || !drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    // The last figures: drawn and cleared on a terminal, a last line in a log
    // that had any.
    void end() {
        if (terminal_) {
            show(true);
            clear();
        } else if (logged_ && linesLogged_ > 0 && loggedDone_ != done_) {
            show(true);
        }
    }

private:
    void show(bool force) {
        if (!terminal_ && !logged_) return;
        const Clock::time_point now = Clock::now();
        const Clock::duration wait = terminal_ ? Clock::duration(std::chrono::milliseconds(100)) : interval_;
        // The first file is shown at once on a terminal.
        if (!force && now - lastShown_ < wait && (drawn_ || !terminal_)) return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? double(done_) / seconds : 0;
        const int percent = total_ > 0 ? int(done_ * 100 / total_) : 100;
        const std::string left = done_ == total_ ? "0:00"
                                 : rate > 0      ? duration(double(total_ - done_) / rate)
                                                 : "--:--";
        char figures[160];
        if (terminal_) {
            std::snprintf(figures, sizeof figures, "%zu/%zu %3d%% %.1f files/s %s left  [%zu/%zu] ", done_, total_,
                          percent, rate, left.c_str(), index_ + 1, total_);
            std::string text = figures + what_;
            // One screen line: a wrapped line would not be redrawn in place.
            winsize size{};
            if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
                std::size_t cut = size.ws_col - 1u;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
                text.resize(cut);
            }
            std::fprintf(stderr, "\r\033[K%s", text.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "quarnel-cli: %zu of %zu files done (%d%%), %.1f files/s, %s left\n", done_, total_,
                         percent, rate, left.c_str());
            ++linesLogged_;
            loggedDone_ = done_;
        }
        std::fflush(stderr);
    }
    // "1:05:09" or "4:07".
    static std::string duration(double seconds) {
        const long long whole = seconds > 1e9 ? 999999999 : static_cast<long long>(seconds + 0.5);
        char text[32];
        if (whole >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
        else std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        return text;
    }

    std::size_t total_;
    bool terminal_;
    bool logged_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    Clock::duration interval_ = std::chrono::seconds(30);
    std::size_t done_ = 0;
    std::size_t index_ = 0;
    std::string what_;
    bool drawn_ = false;
    int linesLogged_ = 0;
    std::size_t loggedDone_ = 0;
};

// The picture on the standard input ("-"), read whole first: a pipe cannot
// seek. Throws what loading a file throws, and EReadError for more than
// kLargestInput bytes (no picture within the pixel-storage limit is larger).
TBitmap loadStandardInput(TLoadReport* report, std::string* note) {
    constexpr std::size_t kLargestInput = std::size_t(1) << 30;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError(std::strerror(errno));
        }
        if (got == 0) break;
        if (std::size_t(got) > kLargestInput - bytes.size())
            throw EReadError("the standard input holds more than 1 GiB");
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
    if (bytes.empty()) return TBitmap();  // as a zero-byte file
    return formats::readPicture(bytes.data(), bytes.size(), report, note);
}

// Writes the result to the standard output ("-") in `format` (BMP at
// `depth`). Throws EWriteError.
void writeStandardOutput(const TBitmap& bitmap, formats::PictureFormat format, BmpDepth depth) {
    formats::encodePicture(
        bitmap, format, [](const std::uint8_t* data, std::size_t size) { writeAllTo(STDOUT_FILENO, data, size); },
        depth);
}

// The message of a load that found the pixel data of a picture `height`
// rows high cut short, or "".
std::string cutShortWarning(const TLoadReport& report, int height) {
    if (report.missingRows > 0)
        return "the pixel data is cut short: " + std::to_string(report.missingRows) + " of " +
               std::to_string(height) + " rows missing (read as zeros)";
    if (report.missingBytes > 0)
        return "the pixel data is cut short: " + std::to_string(report.missingBytes) + " bytes missing (read as zeros)";
    return "";
}

// Creates the folders above a result in a tree under -o DIR. Several workers
// may create the same folder at once: one that exists when asked for is no
// error. Throws EFCreateError with the system's reason.
void createFoldersAbove(const std::string& output) {
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    std::filesystem::create_directories(folder, error);
    std::error_code ignored;  // a path too long for the system is no folder either
    if (error && !std::filesystem::is_directory(folder, ignored)) throw EFCreateError(output, error.message());
}

// The report line of a job not yet run.
ReportLine reportLineOf(const CommandLine& line, const Job& job) {
    ReportLine report;
    report.path = job.input;
    report.output = line.standardOutput ? "-" : job.output;
    return report;
}

// Pictures whose 24-bit rows take at least this many bytes are streamed
// (streamedOf), unless QUARNEL_STREAM_BYTES gives another figure (0:
// every picture that can be). Below it the whole path is faster: each
// streamed file maps its blocks and bands afresh, whose first touch costs
// more than the work on a small picture (measured on one core, `sobel`:
// 1.6 times the whole path's time at 3 MP, 1.3 at 6 MP, the same at 12 MP,
// faster at 24 MP); above it, the two take the same time and streaming
// holds a few bands instead of two pictures.
constexpr std::uint64_t kStreamedFromBytes = std::uint64_t(32) << 20;

std::uint64_t streamedFromBytes() {
    static const std::uint64_t bytes = [] {
        if (const char* text = std::getenv("QUARNEL_STREAM_BYTES")) {
            char* end = nullptr;
            const unsigned long long figure = std::strtoull(text, &end, 10);
            if (end != text && *end == '\0') return std::uint64_t(figure);
        }
        return kStreamedFromBytes;
    }();
    return bytes;
}

// A picture made a band of rows at a time: its claim on the memory budget
// and its file's format.
struct Streamed {
    std::uint64_t claim = 0;
    formats::PictureFormat input = formats::PictureFormat::Bmp;
};

// Whether a job's picture is made a band of rows at a time
// (imaging::streamRecipe) on `policy`'s threads, and its claim, or none when
// it is read whole (imaging::runRecipe): streamed is a BMP file (not
// run-length encoded) or a PNG file (not interlaced) made into a BMP or PNG
// file, neither end the standard input or output (which cannot be read
// again or written at a place), of at least streamedFromBytes() of 24-bit
// rows, whose bands stay within the pixel-storage limit. The two give the
// same bytes; streaming holds a few bands of rows whatever the height, so
// the limit applies to its bands, not its picture. A picture whose bands
// would be over the limit is read whole, which refuses it unless the whole
// picture fits. `input` is the job's input, at its start. The one place
// that chooses.
std::optional<Streamed> streamedOf(const CommandLine& line, const Job& job, ByteSource& input,
                                   imaging::ThreadPolicy policy) {
    using formats::PictureFormat;
    if (line.standardInput || line.standardOutput) return {};
    if (job.format != PictureFormat::Bmp && job.format != PictureFormat::Png) return {};
    Streamed streamed;
    streamed.input = formats::formatOfSource(input);
    int width = 0, height = 0;
    std::size_t fill = 0;  // a 24-bit BMP file's fill bytes go through the engine to the result
    if (streamed.input == PictureFormat::Bmp) {
        BmpHeader header;
        try {
            header = readBmpHeader(input);
        } catch (const Exception&) {
            return {};  // the whole path's reader says what is wrong with it
        }
        if (bmpCompressed(header) || header.width <= 0 || header.height <= 0) return {};
        width = int(header.width), height = int(header.height);
        fill = header.bitCount == 24 ? std::size_t(bmpFileRow(header)) - 3 * std::size_t(width) : 0;
    } else if (streamed.input == PictureFormat::Png) {
        if (!formats::streamablePng(input)) return {};
        const formats::PictureSize size = *formats::readPngSize(input);
        if (size.width > std::uint64_t(INT32_MAX) || size.height > std::uint64_t(INT32_MAX)) return {};
        width = int(size.width), height = int(size.height);
    } else {
        return {};
    }
    const std::uint64_t pictureBytes = rowStride24(std::uint64_t(width)) * std::uint64_t(height);
    if (pictureBytes < streamedFromBytes()) return {};
    const imaging::PreparedRecipe prepared(line.recipe, width, height);
    // A streamed PNG is decoded again for each gathering pass (a global
    // method's histogram, flattening's light, Wolf-Jolion's extremes), 1.5
    // times the whole path's time at 48 MP: such a picture streams only
    // where it cannot be read whole (or where QUARNEL_STREAM_BYTES=0 asks
    // for every picture that can be).
    if (streamed.input == PictureFormat::Png && !prepared.ready() && pictureBytes <= kMaxPixelBytes &&
        streamedFromBytes() > 0)
        return {};
    streamed.claim = streamedClaim(prepared, fill, policy);
    if (streamed.input == PictureFormat::Png) streamed.claim += formats::pngRowBytes(width);
    if (job.format == PictureFormat::Png) streamed.claim += formats::pngRowBytes(width);
    if (streamed.claim > kMaxPixelBytes) return {};
    return streamed;
}

// What making a result gave.
struct Made {
    bool notDone = false;  // asked to stop while it waited for memory
    bool wroteNewFile = false;
    imaging::RecipeOutcome outcome;
    std::string warning;  // about the input (pixels cut short, a TIFF's further pages), or ""
};

// Refuses a BMP result of `bytes` over the format's 4 GiB.
void refuseOversizedBmp(std::uint64_t bytes) {
    if (bytes <= imaging::kBmpLargestFile) return;
    char size[32];
    std::snprintf(size, sizeof size, "%.2f GiB", double(bytes) / double(std::uint64_t(1) << 30));
    throw Exception(std::string("The result would be ") + size +
                    ", over the 4 GiB a BMP file can hold: write it as TIFF (a .tif output name, or --format tiff)");
}

// Makes a job's result from the whole picture in memory.
Made makeWhole(const CommandLine& line, const Job& job, const JobPlan& plan, NewFileWriter& writer,
               MemoryBudget& budget, imaging::ThreadPolicy policy, const imaging::ThreadPolicy& wholeMachine) {
    Made made;
    std::optional<BudgetClaim> claim;  // given back after the picture is freed
    TBitmap bitmap;
    TLoadReport report;
    std::string note;  // about the input beyond pixels cut short (a TIFF's further pages)
    if (line.standardInput) {
        bitmap = loadStandardInput(&report, &note);  // the one job of its run
    } else {
        // The header tells what the picture will take before anything
        // is allocated for it; the file waits until that fits.
        {
            FileSource file(job.input);  // throws EFOpenError
            claim.emplace(budget, pictureClaim(file));
        }
        if (claim->alone()) policy = wholeMachine;
        if (stopRequest.load() != 0) {  // asked to stop while it waited
            made.notDone = true;
            return made;
        }
        bitmap = formats::loadPicture(job.input, &report, &note);
    }
    // An empty picture would give an empty file, which no reader could
    // tell from a result.
    if (bitmap.Empty() || bitmap.Width() == 0 || bitmap.Height() == 0) throw Exception("The picture is empty");
    made.outcome = imaging::runRecipe(line.recipe, bitmap, bitmap, policy);
    if (line.standardOutput) {
        writeStandardOutput(bitmap, job.format, line.depth);
    } else {
        if (job.nested && !plan.outputExists) createFoldersAbove(job.output);
        if (plan.outputExists || !writer.write(bitmap, job.output, job.format, line.depth))
            formats::savePicture(bitmap, job.output, job.format, line.depth);
        else made.wroteNewFile = true;
    }
    made.warning = cutShortWarning(report, bitmap.Height());
    if (!note.empty()) made.warning += (made.warning.empty() ? "" : "; ") + note;
    return made;
}

// The tones writePng will find in `recipe`'s result, guessed before it is
// made: two levels from a threshold, gray levels from Gray and Sobel (whose
// frame keeps its gray levels), and for Convert the source's own (gray
// where its file holds no colour).
Tones likelyTones(const imaging::Recipe& recipe, bool graySource) {
    switch (recipe.operation) {
    case imaging::Operation::Binary: return Tones::BlackAndWhite;
    case imaging::Operation::Gray:
    case imaging::Operation::Sobel: return Tones::Gray;
    case imaging::Operation::Convert: break;
    }
    return graySource ? Tones::Gray : Tones::Colour;
}

// Makes a job's result a band of rows at a time, from its BMP or PNG file
// into a BMP or PNG file, claiming `streamed`'s bytes of the budget
// (streamedOf).
Made makeStreamed(const CommandLine& line, const Job& job, const JobPlan& plan, NewFileWriter& writer,
                  MemoryBudget& budget, const Streamed& streamed, imaging::ThreadPolicy policy,
                  const imaging::ThreadPolicy& wholeMachine) {
    Made made;
    // Pixel rows, not gray ones: the ring keeps a 24-bit row's fill bytes
    // for a result that keeps them.
    std::unique_ptr<imaging::BmpRowSource> bmpSource;
    std::unique_ptr<formats::PngRowSource> pngSource;
    if (streamed.input == formats::PictureFormat::Png) pngSource = std::make_unique<formats::PngRowSource>(job.input, false);
    else bmpSource = std::make_unique<imaging::BmpRowSource>(job.input, false);
    imaging::RowSource& source = bmpSource ? static_cast<imaging::RowSource&>(*bmpSource) : *pngSource;
    const bool pngResult = job.format == formats::PictureFormat::Png;
    // A BMP result keeps a BMP source's colour table where runRecipe keeps it.
    const std::vector<TColorEntry> palette =
        bmpSource && imaging::keepsSourcePaletteAndFill(line.recipe) ? bmpSource->palette() : std::vector<TColorEntry>{};
    if (!pngResult) refuseOversizedBmp(imaging::bmpFileBytes(source.width(), source.height(), line.depth, palette));
    imaging::PreparedRecipe prepared(line.recipe, source.width(), source.height());
    const BudgetClaim claim(budget, streamed.claim);
    if (claim.alone()) policy = wholeMachine;
    if (stopRequest.load() != 0) {
        made.notDone = true;
        return made;
    }
    // Into a new file (`fd`, or -1) or the safe save of the job's output. A
    // PNG result is written again when its tones were not the ones guessed.
    const auto stream = [&](int fd) {
        if (!pngResult) {
            source.restart();
            const bool keepFill = imaging::keepsSourcePaletteAndFill(line.recipe);
            const auto sink =
                fd < 0 ? std::make_unique<imaging::BmpRowSink>(job.output, source.width(), source.height(), line.depth,
                                                               palette, keepFill)
                       : std::make_unique<imaging::BmpRowSink>(
                             [fd](std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
                                 writeAllAt(fd, offset, data, count);
                             },
                             source.width(), source.height(), line.depth, palette, keepFill);
            imaging::streamRecipe(prepared, source, *sink, policy);
            sink->commit();
            return;
        }
        Tones form = likelyTones(line.recipe, pngSource && pngSource->grayFile());
        for (;;) {
            source.restart();
            std::unique_ptr<formats::PngRowSink> sink;
            if (fd < 0) {
                sink = std::make_unique<formats::PngRowSink>(job.output, source.width(), source.height(), form);
            } else {
                if (::lseek(fd, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0) throw EWriteError(std::strerror(errno));
                sink = std::make_unique<formats::PngRowSink>(
                    [fd](const std::uint8_t* data, std::size_t count) { writeAllTo(fd, data, count); },
                    source.width(), source.height(), form);
            }
            imaging::streamRecipe(prepared, source, *sink, policy);
            if (sink->commit()) return;
            form = sink->tones();
        }
    };
    if (job.nested && !plan.outputExists) createFoldersAbove(job.output);
    if (!plan.outputExists) made.wroteNewFile = writer.write(job.output, stream);
    // An output that exists, or that appeared meanwhile, is replaced whole.
    if (!made.wroteNewFile) stream(-1);
    made.outcome = prepared.outcome();
    if (bmpSource) made.warning = cutShortWarning(bmpSource->report(), source.height());
    return made;
}

// Runs one job on `policy`'s threads; a file whose picture is over the
// memory budget runs alone, on `wholeMachine`'s.
JobResult runJob(const CommandLine& line, const Job& job, const JobPlan& plan, NewFileWriter& writer,
                 MemoryBudget& budget, imaging::ThreadPolicy policy, const imaging::ThreadPolicy& wholeMachine) {
    const auto start = std::chrono::steady_clock::now();
    JobResult result;
    result.line = reportLineOf(line, job);
    if (stopRequest.load() != 0) {
        result.line.outcome = Outcome::NotDone;
        return result;
    }
    try {
        if (!plan.refusal.empty()) throw Exception(plan.refusal);
        std::optional<Streamed> streamed;
        if (!line.standardInput) {
            FileSource file(job.input);  // throws EFOpenError
            streamed = streamedOf(line, job, file, wholeMachine);
        }
        const Made made = streamed ? makeStreamed(line, job, plan, writer, budget, *streamed, policy, wholeMachine)
                                   : makeWhole(line, job, plan, writer, budget, policy, wholeMachine);
        if (made.notDone) {
            result.line.outcome = Outcome::NotDone;
            return result;
        }
        result.wroteNewFile = made.wroteNewFile;
        result.chosenThreshold = made.outcome.found;
        std::string notice;
        if (!made.outcome.noThreshold.empty())
            notice = made.outcome.noThreshold + ": threshold " + std::to_string(made.outcome.threshold) + " used";
        result.line.message = made.warning;
        if (!notice.empty()) result.line.message += (result.line.message.empty() ? "" : "; ") + notice;
        if (!result.line.message.empty()) result.line.outcome = Outcome::Warning;
    } catch (...) {
        result.line.outcome = Outcome::Failed;
        result.line.message = errorMessage(std::current_exception(), line.verbose);
    }
    result.line.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

int availableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int stopSignal() { return stopRequest.load(); }

std::string errorMessage(std::exception_ptr error, bool verbose) {
    // The reasons a user can act on: the system's, and the reader's for a
    // file that is no picture it reads (damaged, cut short, no format, over
    // the size limit).
    bool reasonShown = false;
    try {
        std::rethrow_exception(error);
    } catch (const EFOpenError&) {
        reasonShown = true;
    } catch (const EFCreateError&) {
        reasonShown = true;
    } catch (const EStreamError&) {
        reasonShown = true;  // EReadError, EWriteError
    } catch (const EInvalidGraphic&) {
        reasonShown = true;
    } catch (const EOSError&) {
        reasonShown = true;
    } catch (...) {
    }
    return errors::userMessage(error, verbose || reasonShown);
}

RunResults runJobs(const CommandLine& line, const std::vector<JobPlan>& plans) {
    // Twice as many files in flight as cores: while one worker waits for the
    // disk (reading a file not in the page cache, or the kernel holding back
    // a writer while it writes dirty pages out), another one computes.
    const int cores = availableCores();
    const int workers = line.workers > 0 ? line.workers : 2 * cores;
    const imaging::ThreadPolicy wholeMachine{std::min(workers, cores), imaging::ThreadPolicy{}.minPixelsPerThread};
    imaging::ThreadPolicy oneCore = wholeMachine;
    oneCore.maxThreads = 1;

    NewFileWriter writer;
    MemoryBudget budget(line.memory > 0 ? line.memory : defaultMemoryBudget());
    RunResults run;
    std::vector<JobResult>& results = run.jobs;
    results.resize(line.jobs.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].line = reportLineOf(line, line.jobs[i]);
        results[i].line.outcome = Outcome::NotDone;  // until its job runs
    }
    std::vector<std::size_t>& failed = run.failed;
    // With --skip-existing a job whose output is its finished result is
    // skipped here, never handed to a worker: an existing result is complete
    // (results are only ever linked or renamed into place whole), and a rerun
    // over a finished set then costs the two headers of each file. The
    // progress counts the files to run.
    std::vector<std::size_t> toRun;  // the other jobs, in list order
    toRun.reserve(line.jobs.size());
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        if (plans[i].finished) {
            results[i].line.outcome = Outcome::Skipped;
            ++run.skipped;
        } else {
            toRun.push_back(i);
        }
    }
    Progress progress(toRun.size(), line.quiet);
    OrderedTasks tasks;
    tasks.alone = [&](std::size_t k) { return toRun.size() == 1 || plans[toRun[k]].alone; };
    tasks.stopped = [] { return stopRequest.load() != 0; };
    tasks.started = [&](std::size_t k) {
        const std::size_t i = toRun[k];
        progress.started(i, std::string(operationName(line.recipe.operation)) + " " + escapeReportField(line.jobs[i].input));
    };
    tasks.run = [&](std::size_t k, bool alone) {
        const std::size_t i = toRun[k];
        results[i] = runJob(line, line.jobs[i], plans[i], writer, budget, alone ? wholeMachine : oneCore, wholeMachine);
    };
    tasks.finished = [&](std::size_t k) {
        const std::size_t i = toRun[k];
        const ReportLine& result = results[i].line;
        // The figures count the file once its messages are out.
        struct CountWhenDone {
            Progress& progress;
            ~CountWhenDone() { progress.finished(); }
        } countWhenDone{progress};
        if (line.verbose && results[i].chosenThreshold) {
            progress.clear();
            // The standard output may hold the picture itself.
            std::ostream& out = line.standardOutput ? std::cerr : std::cout;
            out << escapeReportField(result.path) << ": " << imaging::rowOf(*line.recipe.method).title << " threshold "
                << *results[i].chosenThreshold << "\n" << std::flush;
        }
        if (result.outcome == Outcome::Ok || result.outcome == Outcome::NotDone) return;
        if (result.outcome == Outcome::Warning && line.quiet) return;
        progress.clear();
        const std::string name = escapeReportField(result.path);
        const std::string message = escapeNameIn(escapeNameIn(result.message, result.path), result.output);
        if (result.outcome == Outcome::Warning) {
            std::cerr << name << ": warning: " << message << "\n";
        } else {
            std::cerr << name << ": " << message << "\n";
            failed.push_back(i);
        }
    };
    runOrdered(toRun.size(), workers, tasks);
    progress.end();
    run.notDone = std::size_t(std::count_if(results.begin(), results.end(), [](const JobResult& result) {
        return result.line.outcome == Outcome::NotDone;
    }));

    // New results become durable together, before the report says they are.
    try {
        writer.flush();
    } catch (...) {
        const std::string message = errorMessage(std::current_exception(), line.verbose);
        std::cerr << "quarnel-cli: the new results could not be flushed to disk: " << message << "\n";
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].wroteNewFile) continue;
            results[i].line.outcome = Outcome::Failed;
            results[i].line.message = message;
            failed.push_back(i);
        }
        std::sort(failed.begin(), failed.end());
    }
    return run;
}

}  // namespace cli
