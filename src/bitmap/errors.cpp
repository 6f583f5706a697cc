#include "bitmap/errors.h"

#include <cstring>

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
    return last > '.' ? text + "." : text;
}

}  // namespace errors
