// Unicode case-mapping tables of the 16-bit case conversions (generated source:
// CaseTables.cpp, written by tools/gen_case_tables.py).
#pragma once
#include <cstdint>

namespace tvx {

// Parallel arrays sorted by key: lower-case letter -> its capital.
extern const uint16_t kLowerToUpperKeys[];
extern const uint16_t kLowerToUpperValues[];
extern const int kLowerToUpperCount;
// Capital -> its lower-case letter.
extern const uint16_t kUpperToLowerKeys[];
extern const uint16_t kUpperToLowerValues[];
extern const int kUpperToLowerCount;

}  // namespace tvx
