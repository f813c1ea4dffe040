// Stand-in: the pixel work of the filters is being built; until it lands every filter covers its source
// rectangle and draws nothing.
#include "bitmap/BitmapFilter.h"

namespace tvx {

#define TVX_PENDING_FILTER(Class)                                                                          \
    void Class::GrowBounds(const Rect&, const Rect& source, Rect* out, int32_t, const FilterScale&) {     \
        *out = source;                                                                                     \
    }                                                                                                      \
    bool Class::Apply(OffscreenBuffer*, const Rect&, OffscreenBuffer*, const Rect&, const Rect&,          \
                      const FilterScale&) {                                                                \
        return false;                                                                                      \
    }

TVX_PENDING_FILTER(BlurFilter)
TVX_PENDING_FILTER(DropShadowFilter)
TVX_PENDING_FILTER(ConvolutionFilter)
TVX_PENDING_FILTER(ColorMatrixFilter)
TVX_PENDING_FILTER(DisplacementMapFilter)

}  // namespace tvx
