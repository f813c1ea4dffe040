// Huffman trees of the VP6-style coefficient variant, built from the same node probabilities as
// the Boolean token and run trees. Shared by the decoder and the test-side writer.
#pragma once
#include <cstdint>

namespace tvx {

constexpr int kVp6TokenSymbols = 12;  // tokens 0..10 and end of block (11)
constexpr int kVp6RunSymbols = 9;     // runs 1..8 and the long run
constexpr uint16_t kVp6HuffmanLeaf = 0x8000;

// Frequencies by the product rule: along a path each step multiplies by p (0 branch) or
// 255 - p (1 branch) and shifts right by 8; a path's product starts from its first factor
// (as if from 256), and a product of 0 counts as 1.
void Vp6TokenFrequencies(const uint8_t probabilities[11], uint32_t out[kVp6TokenSymbols]);
void Vp6RunFrequencies(const uint8_t probabilities[14], uint32_t out[kVp6RunSymbols]);

// Builds the tree by repeated merging: tree[node * 2 + bit] is a node number or a leaf
// (kVp6HuffmanLeaf | symbol); node 0 is the root.
void Vp6BuildHuffmanTree(const uint32_t* frequencies, int count, uint16_t* tree);

}  // namespace tvx
