#include "bitmap/FilterList.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "player/TagReader.h"

namespace tvx {

namespace {

// Bytes of one filter record of a type, read from the reader (which is left at the record's start), or
// -1 for an unknown type. Matrix floats that do not fit before the end are not consumed.
int32_t FilterRecordSize(uint8_t type, const TagReader& r, int32_t end) {
    auto byteAt = [&](int32_t offset) -> uint32_t {
        TagReader peek = r;
        peek.position += offset;
        return peek.ReadU8();
    };
    auto floats = [&](int32_t at, int32_t n) {
        // Whole floats that fit before the end.
        int32_t room = end - (r.position + at);
        int32_t fit = room > 0 ? room / 4 : 0;
        return 4 * (n < fit ? n : fit);
    };
    switch (type) {
        case 0: return 4 + 4 + 4 + 4 + 4 + 2 + 1;
        case 1: return 4 + 4 + 1;
        case 2: return 4 + 4 + 4 + 2 + 1;
        case 3: return 4 + 4 + 4 + 4 + 4 + 4 + 2 + 1;
        case 4:
        case 7: {
            int32_t n = static_cast<int32_t>(byteAt(0));
            return 1 + 5 * n + 4 + 4 + 4 + 4 + 2 + 1;
        }
        case 5: {
            int32_t n = static_cast<int32_t>(byteAt(0) * byteAt(1));
            int32_t matrix = floats(10, n);
            return 10 + matrix + 4 + 1;
        }
        case 6: return floats(0, 20);
        default: return -1;
    }
}

}  // namespace

bool FilterList::Append(uint8_t type, const uint8_t* bytes, int32_t size) {
    auto* f = static_cast<BitmapFilter*>(AllocateMemory(sizeof(BitmapFilter)));
    if (!f) return false;
    f->parameters = size > 0 ? static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(size))) : nullptr;
    if (size > 0 && !f->parameters) {
        FreeMemory(f);
        return false;
    }
    if (size > 0) std::memcpy(f->parameters, bytes, static_cast<size_t>(size));
    f->type = type;
    f->size = size;
    f->next = nullptr;
    f->previous = tail;
    if (tail) tail->next = f;
    else head = f;
    tail = f;
    ++count;
    return true;
}

int32_t FilterList::Read(TagReader* reader) {
    int32_t end = reader->tagEnd < reader->dataEnd ? reader->tagEnd : reader->dataEnd;
    int32_t n = static_cast<int32_t>(reader->ReadU8());
    uint8_t scratch[4 + 5 * 255 + 19];
    for (int32_t i = 0; i < n; ++i) {
        uint8_t type = static_cast<uint8_t>(reader->ReadU8());
        int32_t size = FilterRecordSize(type, *reader, end);
        if (size < 0) continue;  // unknown type: the next byte is the next entry's type
        uint8_t* bytes = size <= static_cast<int32_t>(sizeof scratch)
                             ? scratch
                             : static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(size)));
        if (!bytes) {
            reader->position += size;
            continue;
        }
        // Bytes beyond the data read as zero.
        for (int32_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(reader->ReadU8());
        Append(type, bytes, size);
        if (bytes != scratch) FreeMemory(bytes);
    }
    return reader->position;
}

FilterList& FilterList::Assign(const FilterList& other) {
    if (&other == this) return *this;
    Clear();
    for (const BitmapFilter* f = other.head; f; f = f->next) Append(f->type, f->parameters, f->size);
    return *this;
}

bool FilterList::IsEqual(const FilterList& other) const {
    if (&other == this) return true;
    if (count != other.count) return false;
    for (const BitmapFilter *a = head, *b = other.head; a && b; a = a->next, b = b->next) {
        if (a->type != b->type || a->size != b->size) return false;
        if (a->size && std::memcmp(a->parameters, b->parameters, static_cast<size_t>(a->size)) != 0) return false;
    }
    return true;
}

void FilterList::Clear() {
    while (head) {
        BitmapFilter* f = head;
        head = f->next;
        FreeMemory(f->parameters);
        FreeMemory(f);
    }
    tail = nullptr;
    count = 0;
}

}  // namespace tvx
