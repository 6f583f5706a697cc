// The error family of the bitmap library.
//
// Every failure of a bitmap, picture or file operation is thrown as one of
// these classes. Each carries the fixed, user-facing message of its kind
// (Message()) and, where the reader knows it, a precise reason in one short
// phrase (Detail()) for tests, logs and the batch tool's messages. The
// application frame shows Message() only.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::string detail = {})
        : message_(std::move(message)), detail_(std::move(detail)) {}

    // The text shown to the user, exactly as the error kind words it.
    const std::string& Message() const noexcept { return message_; }
    // A precise reason ("rle8 delta past the last row"); may be empty.
    const std::string& Detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::string detail_;
};

// Stream and file errors.
class EStreamError : public Exception {
    using Exception::Exception;
};

// "Cannot open file %s": a file could not be opened for reading.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& path, std::string detail = {});
};

// "Cannot create file %s": a file could not be created for writing.
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& path, std::string detail = {});
};

// "Stream read error": a header or colour table ends before it should.
class EReadError : public EStreamError {
public:
    explicit EReadError(std::string detail = {});
};

// "Stream write error": the disk did not take a write in full.
class EWriteError : public EStreamError {
public:
    explicit EWriteError(std::string detail = {});
};

// "Bitmap image is not valid": the bytes are not a bitmap this library reads.
class EInvalidGraphic : public Exception {
public:
    explicit EInvalidGraphic(std::string detail = {});
};

// "Scan line index out of range" and other misuse of a bitmap.
class EInvalidGraphicOperation : public Exception {
    using Exception::Exception;
};

// "System Error.  Code: %d.\n<system text>": the system refused a request.
class EOSError : public Exception {
public:
    EOSError(int errorCode, std::string detail = {});
    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// The system ran out of memory or another resource.
class EOutOfResources : public Exception {
public:
    explicit EOutOfResources(std::string message = "Out of system resources",
                             std::string detail = {})
        : Exception(std::move(message), std::move(detail)) {}
};

namespace errors {
// The fixed messages, for callers and tests that compare texts.
inline constexpr const char* kStreamRead = "Stream read error";
inline constexpr const char* kStreamWrite = "Stream write error";
inline constexpr const char* kInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* kScanLineRange = "Scan line index out of range";

// The message the error box shows for `text`: a "." is appended when the text
// is not empty and its last character's code is above that of "." (0x2E);
// any byte of a multi-byte UTF-8 character counts as above.
std::string withFinalPeriod(const std::string& text);

// The one wording of any error for the user, used by the error box, the
// application frame and the batch tool alike: an error of this family gives
// its Message(), an exhausted memory request "Out of memory", anything else
// "An unexpected error stopped the operation"; then the final-period rule
// above applies. With `withDetail`, the technical reason (Detail(), or what()
// of a foreign exception) follows in parentheses when there is one.
std::string userMessage(std::exception_ptr error, bool withDetail = false);
}  // namespace errors
