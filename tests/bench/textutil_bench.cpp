// Speed of ReplaceAll and RemoveBracketed as texts grow from 10 KB to 1 MB. Prints figures; the
// time per byte should stay flat as the size grows. The step-by-step forms are shown beside them
// at the small sizes, for contrast.
#include "textutil/textutil.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "reference_model.h"

namespace {

/// Times `call` on a fresh copy of `text` in a buffer of `bufferBytes` per iteration; only the
/// call itself is timed.
template <typename Call>
void TimeOnCopies(benchmark::State& state, const std::string& text, std::size_t bufferBytes,
                  Call call) {
  std::vector<char> buffer(bufferBytes);
  for (auto _ : state) {
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    const auto start = std::chrono::steady_clock::now();
    call(buffer.data());
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

std::string Repeat(const std::string& piece, std::size_t totalBytes) {
  std::string text;
  while (text.size() + piece.size() <= totalBytes) {
    text += piece;
  }
  return text;
}

// Every byte a match, and every replacement grows the text: the worst case for moving tails.
template <bool Reference>
void ReplaceAllGrowing(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  const std::size_t capacity = 2 * text.size() + 1;
  TimeOnCopies(state, text, capacity, [&](char* buffer) {
    if constexpr (Reference) {
      reference::ReplaceAll(buffer, "a", "bb", static_cast<int32_t>(capacity));
    } else {
      ReplaceAll(buffer, "a", "bb", static_cast<int32_t>(capacity));
    }
  });
}

// Prose with a shrinking replacement every few words.
void ReplaceAllProse(benchmark::State& state) {
  const std::string text =
      Repeat("The Cat sat on the mat; the cat ran. ", static_cast<std::size_t>(state.range(0)));
  TimeOnCopies(state, text, text.size() + 1, [&](char* buffer) {
    ReplaceAll(buffer, "cat", "ox", static_cast<int32_t>(text.size() + 1));
  });
}

// Nesting as deep as the text allows: half opening, half closing markers.
template <bool Reference>
void RemoveBracketedNested(benchmark::State& state) {
  const std::size_t half = static_cast<std::size_t>(state.range(0)) / 2;
  const std::string text = std::string(half, '(') + std::string(half, ')');
  TimeOnCopies(state, text, text.size() + 1, [&](char* buffer) {
    if constexpr (Reference) {
      reference::RemoveBracketed(buffer, "(", ")");
    } else {
      RemoveBracketed(buffer, "(", ")");
    }
  });
}

// One closing marker for many opening ones, each followed by text that must survive.
void RemoveBracketedOneClose(benchmark::State& state) {
  const std::string text = Repeat("(word ", static_cast<std::size_t>(state.range(0)) - 1) + ")";
  TimeOnCopies(state, text, text.size() + 1,
               [&](char* buffer) { RemoveBracketed(buffer, "(", ")"); });
}

// Comment markers: the closing marker's tail survives at every level.
void RemoveBracketedLongMarkers(benchmark::State& state) {
  const std::size_t levels = static_cast<std::size_t>(state.range(0)) / 7;
  const std::string text = Repeat("<!--", levels * 4) + "x" + Repeat("-->", levels * 3);
  TimeOnCopies(state, text, text.size() + 1,
               [&](char* buffer) { RemoveBracketed(buffer, "<!--", "-->"); });
}

constexpr int64_t kSizes[] = {10 << 10, 30 << 10, 100 << 10, 300 << 10, 1 << 20};

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes) {
    b->Arg(size);
  }
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void SmallSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10 << 10)->Arg(30 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(ReplaceAllGrowing<false>)->Name("ReplaceAll/a_to_bb")->Apply(Sizes);
BENCHMARK(ReplaceAllProse)->Name("ReplaceAll/prose")->Apply(Sizes);
BENCHMARK(ReplaceAllGrowing<true>)->Name("ReplaceAll/a_to_bb/step_by_step")->Apply(SmallSizes);
BENCHMARK(RemoveBracketedNested<false>)->Name("RemoveBracketed/nested")->Apply(Sizes);
BENCHMARK(RemoveBracketedOneClose)->Name("RemoveBracketed/one_close")->Apply(Sizes);
BENCHMARK(RemoveBracketedLongMarkers)->Name("RemoveBracketed/comment_markers")->Apply(Sizes);
BENCHMARK(RemoveBracketedNested<true>)
    ->Name("RemoveBracketed/nested/step_by_step")
    ->Apply(SmallSizes);

BENCHMARK_MAIN();
