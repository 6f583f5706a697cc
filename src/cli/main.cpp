// quarnel-cli: the batch tool. Each file is read with TBitmap::LoadFromFile,
// converted to 24 bits per pixel, processed in place by one of the imaging
// passes and written with SaveToFile: the same steps and results as the
// window's operations.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/errors.h"
#include "cli/version.h"
#include "command_line.h"
#include "imaging/operations.h"

namespace {

const char* operationName(cli::Operation operation) {
    switch (operation) {
        case cli::Operation::Convert: return "convert";
        case cli::Operation::Gray: return "gray";
        case cli::Operation::Binary: return "binary";
        case cli::Operation::Sobel: return "sobel";
    }
    return "";
}

void runJob(const cli::CommandLine& line, const cli::Job& job) {
    TBitmap bitmap;
    bitmap.LoadFromFile(job.input);
    imaging::applyOperation(line.operation, bitmap, bitmap, line.threshold);
    bitmap.SaveToFile(job.output);
}

// A one-line progress display on stderr, only when stderr is a terminal.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
    void show(std::size_t index, const std::string& what) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, total_, what.c_str());
        std::fflush(stderr);
    }
    // Clears the line so that an error or the summary starts on a clean one.
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool shown_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    cli::CommandLine line;
    try {
        line = cli::parseCommandLine(arguments);
    } catch (const cli::UsageError& e) {
        std::cerr << "quarnel-cli: " << e.what() << "\n" << cli::usageText();
        return 2;
    }
    if (line.action == cli::CommandLine::Action::Help) {
        std::cout << cli::helpText();
        return 0;
    }
    if (line.action == cli::CommandLine::Action::Version) {
        std::cout << "quarnel-cli " << QUARNEL_VERSION << "\n";
        return 0;
    }

    std::vector<const cli::Job*> failed;
    Progress progress(line.jobs.size());
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        const cli::Job& job = line.jobs[i];
        progress.show(i, std::string(operationName(line.operation)) + " " + job.input);
        try {
            runJob(line, job);
        } catch (...) {
            progress.clear();
            std::cerr << job.input << ": " << errors::userMessage(std::current_exception(), line.verbose) << "\n";
            failed.push_back(&job);
        }
    }
    progress.clear();

    if (failed.empty()) return 0;
    if (line.jobs.size() > 1) {
        std::cerr << "quarnel-cli: " << failed.size() << " of " << line.jobs.size() << " files failed:\n";
        for (const cli::Job* job : failed) std::cerr << "  " << job->input << "\n";
    }
    return 1;
}
