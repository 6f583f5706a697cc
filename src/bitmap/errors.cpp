/*
 * Each constructor pairs a fixed or path-bearing message with an optional detail. userMessage
 * rethrows a captured exception to sort it into this family, exhausted memory or anything else,
 * then applies withFinalPeriod.
 */
#include "bitmap/errors.h"

#include <cstring>
#include <new>

EFOpenError::EFOpenError(const std::string& path, std::string detail)
    : EStreamError("Cannot open file " + path, std::move(detail)) {}

EFCreateError::EFCreateError(const std::string& path, std::string detail)
    : EStreamError("Cannot create file " + path, std::move(detail)) {}

EReadError::EReadError(std::string detail) : EStreamError(errors::kStreamRead, std::move(detail)) {}

EWriteError::EWriteError(std::string detail) : EStreamError(errors::kStreamWrite, std::move(detail)) {}

EInvalidGraphic::EInvalidGraphic(std::string detail)
    : Exception(errors::kInvalidBitmap, std::move(detail)) {}

EOSError::EOSError(int errorCode, std::string detail)
    : Exception("System Error.  Code: " + std::to_string(errorCode) + ".\n" + std::strerror(errorCode),
                std::move(detail)),
      errorCode_(errorCode) {}

namespace errors {

std::string withFinalPeriod(const std::string& text) {
    if (text.empty()) return text;
    const auto last = static_cast<unsigned char>(text.back());
    // The unsigned cast makes UTF-8 bytes count as above '.' (0x2E): "Disk full" gains a period,
    // while "Error!" ('!' is 0x21) and "Done." stay as they are.
    return last > '.' ? text + "." : text;
}

std::string userMessage(std::exception_ptr error, bool withDetail) {
    std::string message;
    std::string detail;
    try {
        // Rethrowing lets the catch clauses sort by type; Exception must come before
        // std::exception, which it derives from, or its Message and Detail would be lost.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        message = e.Message();
        detail = e.Detail();
    } catch (const std::bad_alloc&) {
        message = "Out of memory";
    } catch (const std::exception& e) {
        message = "An unexpected error stopped the operation";
        detail = e.what();
    } catch (...) {
        message = "An unexpected error stopped the operation";
    }
    std::string text = withFinalPeriod(message);
    if (withDetail && !detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace errors
