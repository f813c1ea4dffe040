#include "bitmap/BitmapCacheView.h"

namespace tvx {

// Out of line, so that the view's virtual table lives with the library.
BitmapCacheView::~BitmapCacheView() = default;

}  // namespace tvx
