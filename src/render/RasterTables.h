// Tables shared by every renderer of the process: the 8 x 8 bilinear weight grid and the table
// of squares (kept in the platform context), the two processor flags that select vector
// paths, and the reciprocal tables that turn divisions by alpha into multiplications.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tvx {

class PlatformContext;

// Selects the vector forms of row converters, writers and samplers (processor has SSE).
extern uint32_t gVectorFlag;
// Selects the vector anti-aliasing resolver (processor has SSE2).
extern uint8_t gAlternateResolverFlag;
// Selects vector forms that multiply bytes (processor has SSSE3); set when the program starts.
// Tests clear it to run the SSE2 forms they replace.
extern uint8_t gByteMultiplyFlag;

// The reciprocals never change, so the compiler makes them: code that reaches them before any
// renderer exists already finds them right.
template <std::size_t N>
constexpr std::array<uint32_t, N> MakeReciprocals(uint32_t numerator) {
    std::array<uint32_t, N> table{};
    for (uint32_t k = 1; k < N; ++k) table[k] = numerator / k;
    return table;
}
// Entry a = 0xFF00 / a (entry 0 = 0): unpremultiplying a channel is (c x entry + 127) >> 8.
inline constexpr std::array<uint32_t, 256> kUnpremultiplyReciprocals = MakeReciprocals<256>(0xFF00u);

// Weights in eighths of the pixel, its right, lower and lower-right neighbours, for the
// fractional offsets fx, fy in eighths, at index 8 x fx + fy. Every entry adds up to 8.
void FillBilinearWeights(int32_t weights[64][4]);
// Entry i = i x i, at most 65535.
void FillSquares(uint16_t squares[258]);
// Stores gVectorFlag and gAlternateResolverFlag from the processor tests.
void StoreProcessorFlags();

// Sets the context's built flag, fills its weight grid and squares and stores the processor
// flags. Running it again rebuilds the same values.
void BuildRasterTables(PlatformContext& context);

}  // namespace tvx
