// UTF-8 <-> UTF-16 throughput of our converters next to iconv on the same text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"

namespace {

// About 1 MB of mixed text: ASCII prose, accented Latin, Greek and Japanese.
const std::string& Corpus() {
  // Built on the first call and kept, so all the benchmarks convert the same string.
  static const std::string text = [] {
    // Two literals are split after an escape because a hex escape takes in as many hex digits as
    // follow: unsplit, the "e" after \x9F and the "a" after \xA7 would become part of the number.
    const char* pieces[] = {"The quick brown fox jumps over the lazy dog. ",
                            "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\xA7" "a va tr\xC3\xA8s bien. ",
                            "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1. ",
                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82"};
    std::string s;
    // Whole rounds of the four pieces are added, so the text ends slightly past 1,048,576 bytes
    // and never inside a character.
    while (s.size() < (1 << 20)) {
      for (const char* p : pieces) s += p;
    }
    return s;
  }();
  return text;
}

std::vector<uint16_t> CorpusUnits() {
  const std::string& text = Corpus();
  // One unit per byte is always enough: UTF-8 spends one to three bytes on a single unit and four
  // on a surrogate pair. The surplus is trimmed below to the count returned.
  std::vector<uint16_t> units(text.size());
  int n = tvx::DecodeUtf8Text(text.data(), int(text.size()), units.data(), int(units.size()));
  units.resize(size_t(n));
  return units;
}

void Utf8ToUtf16_Ours(benchmark::State& state) {
  const std::string& text = Corpus();
  // Allocated outside the loop, so that only the decoding is timed.
  std::vector<uint16_t> out(text.size());
  for (auto _ : state) {
    int n = tvx::DecodeUtf8Text(text.data(), int(text.size()), out.data(), int(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Unlike the version above, this one times the allocation and release too, and passes no length.
// The corpus holds no zero byte, so the terminator is found only at its end.
void Utf8ToUtf16_OursAllocating(benchmark::State& state) {
  const std::string& text = Corpus();
  for (auto _ : state) {
    uint16_t* units = tvx::Utf8ToUtf16(text.c_str());
    benchmark::DoNotOptimize(units);
    tvx::FreeMemory(units);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Utf8ToUtf16_Iconv(benchmark::State& state) {
  const std::string& text = Corpus();
  std::vector<uint16_t> out(text.size());
  // Naming the byte order keeps iconv from writing a byte order mark ahead of the text.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances both pointers and counts down both sizes, so all four are set again each
    // time; otherwise the second iteration would find no input left.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* op = reinterpret_cast<char*>(out.data());
    // iconv counts bytes, and each unit is two.
    size_t outLeft = out.size() * 2;
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &op, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Utf16ToUtf8_Ours(benchmark::State& state) {
  std::vector<uint16_t> units = CorpusUnits();
  // Three bytes per unit is the worst case: a lone unit takes at most three, and a surrogate pair
  // takes four for its two units.
  std::vector<char> out(units.size() * 3);
  for (auto _ : state) {
    int n = tvx::EncodeUtf8Text(units.data(), int(units.size()), out.data(), int(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
}

void Utf16ToUtf8_Iconv(benchmark::State& state) {
  std::vector<uint16_t> units = CorpusUnits();
  std::vector<char> out(units.size() * 3);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(units.data());
    size_t inLeft = units.size() * 2;
    char* op = out.data();
    size_t outLeft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &op, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
}

}  // namespace

// Bytes processed are UTF-8 bytes in both directions, so the MB/s compare.
BENCHMARK(Utf8ToUtf16_Ours);
BENCHMARK(Utf8ToUtf16_OursAllocating);
BENCHMARK(Utf8ToUtf16_Iconv);
BENCHMARK(Utf16ToUtf8_Ours);
BENCHMARK(Utf16ToUtf8_Iconv);
BENCHMARK_MAIN();
