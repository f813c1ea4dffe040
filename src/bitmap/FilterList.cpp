/*
 * Builds, copies, compares and frees a doubly linked list of filters. Read turns movie-data
 * records into filters and Assign clones those of another list; both hand each filter to Append,
 * the one place here that links a node. Assign runs Clear before copying, so old filters never mix
 * with the new ones.
 */
#include "bitmap/FilterList.h"

#include "player/TagReader.h"

namespace tvx {

namespace {

// The filter of one movie-data entry, its record read; null for an unknown type or without memory.
BitmapFilter* ReadFilterEntry(uint32_t type, TagReader* reader) {
    switch (type) {
        case kFilterDropShadow: return DropShadowFilter::ConstructFromMovieData(reader);
        case kFilterBlur: return BlurFilter::ConstructFromMovieData(reader);
        case kFilterGlow: return GlowFilter::ConstructFromMovieData(reader);
        case kFilterBevel: return BevelFilter::ConstructFromMovieData(reader);
        // Gradient glow and gradient bevel share one class; the flag, true for the bevel, tells
        // them apart.
        case kFilterGradientGlow: return GradientGlowFilter::ConstructFromMovieData(reader, false);
        case kFilterConvolution: return ConvolutionFilter::ConstructFromMovieData(reader);
        case kFilterColorMatrix: return ColorMatrixFilter::ConstructFromMovieData(reader);
        case kFilterGradientBevel: return GradientGlowFilter::ConstructFromMovieData(reader, true);
        default: return nullptr;
    }
}

}  // namespace

// Both links are overwritten, so the filter must not be in another list.
void FilterList::Append(BitmapFilter* filter) {
    filter->next = nullptr;
    filter->previous = tail;
    if (tail) tail->next = filter;
    else head = filter;
    tail = filter;
    ++count;
}

int32_t FilterList::Read(TagReader* reader) {
    uint32_t n = reader->ReadU8();
    for (uint32_t i = 0; i < n && !reader->PastTagEnd(); ++i) {
        uint32_t type = reader->ReadU8();
        if (reader->PastTagEnd()) break;
        if (type > kFilterGradientBevel) continue;  // the next byte is the next entry's type
        BitmapFilter* f = ReadFilterEntry(type, reader);
        // Without memory the record cannot be skipped reliably (its length depends on its contents).
        if (!f) break;
        if (reader->PastTagEnd()) {
            // The filter is not linked yet, so Clear would never reach it.
            delete f;
            break;
        }
        Append(f);
    }
    return reader->position;
}

FilterList& FilterList::Assign(const FilterList& other) {
    // Without this, Clear would delete the very filters about to be cloned.
    if (&other == this) return *this;
    Clear();
    for (const BitmapFilter* f = other.head; f; f = f->next) {
        if (BitmapFilter* copy = f->Clone()) Append(copy);
    }
    return *this;
}

bool FilterList::IsEqual(const FilterList& other) const {
    if (&other == this) return true;
    if (count != other.count) return false;
    // Order counts: filters are compared pairwise by position, and Equals is called only when the
    // type numbers match.
    for (const BitmapFilter *a = head, *b = other.head; a && b; a = a->next, b = b->next) {
        if (a->GetTypeNumber() != b->GetTypeNumber() || !a->Equals(*b)) return false;
    }
    return true;
}

void FilterList::Clear() {
    while (head) {
        BitmapFilter* f = head;
        // The link is read before the delete that frees it.
        head = f->next;
        delete f;
    }
    tail = nullptr;
    count = 0;
}

}  // namespace tvx
