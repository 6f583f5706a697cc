/*
 * Owns the picture's bitmap through a unique_ptr and runs OnChange after Bitmap creates one or
 * Assign replaces it; SaveToFile writes only a bitmap it holds.
 */
#include "bitmap/TPicture.h"

TBitmap* TPicture::Bitmap() {
    if (!bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        changed();
    }
    return bitmap_.get();
}

void TPicture::Assign(const TBitmap& source) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(source);
    bitmap_ = std::move(copy);  // releases the bitmap held before
    changed();
}

void TPicture::SaveToFile(const std::string& path) const {
    if (bitmap_) bitmap_->SaveToFile(path);
}
