// A picture: holds at most one bitmap, which it owns, and tells its image
// control whenever that bitmap changes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bitmap/TBitmap.h"

class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // The picture's bitmap. A picture without one is first given a new, empty
    // bitmap (and OnChange runs). The bitmap stays the picture's.
    TBitmap* Bitmap();
    // True when the picture holds a bitmap (possibly an empty one).
    bool HasGraphic() const noexcept { return bitmap_ != nullptr; }
    // The held bitmap, or null; never creates one.
    const TBitmap* Graphic() const noexcept { return bitmap_.get(); }

    // Takes an independent copy of `source`, releases the bitmap held before,
    // then runs OnChange. The caller keeps its own bitmap.
    void Assign(const TBitmap& source);

    // Writes the held bitmap as a BMP file (see TBitmap::SaveToFile). A
    // picture without a bitmap writes nothing and creates no file.
    void SaveToFile(const std::string& path) const;

    // Called after every change of the held bitmap (the image control's hook).
    std::function<void()> OnChange;

private:
    void changed() {
        if (OnChange) OnChange();
    }
    std::unique_ptr<TBitmap> bitmap_;
};
