// The filters of a display object as a place 3 record or a button record gives them. Least form until the
// filter effects are built: each filter keeps its type and its parameters as read, so lists can be read,
// copied and compared; the effects themselves come with the bitmap subsystem.
#pragma once
#include <cstdint>

namespace tvx {

struct TagReader;

struct BitmapFilter {
    uint8_t type;          // 0 drop shadow .. 7 gradient bevel
    uint8_t* parameters;   // the record as stored, owned
    int32_t size;
    BitmapFilter* next;
    BitmapFilter* previous;
};

class FilterList {
public:
    FilterList() = default;
    ~FilterList() { Clear(); }
    FilterList(const FilterList&) = delete;
    FilterList& operator=(const FilterList&) = delete;

    // Appends the filters of one list (count byte, then each filter) read at the reader's position, never
    // past the current tag's end; returns the position after the list.
    int32_t Read(TagReader* reader);
    // Replaces this list by copies of the other's filters, in order.
    FilterList& Assign(const FilterList& other);
    bool IsEqual(const FilterList& other) const;
    void Clear();

    BitmapFilter* head = nullptr;
    BitmapFilter* tail = nullptr;
    int32_t count = 0;

private:
    bool Append(uint8_t type, const uint8_t* bytes, int32_t size);
};

}  // namespace tvx
