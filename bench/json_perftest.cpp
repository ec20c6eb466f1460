// Throughput of the JSON layer on a large answer: printing a listing of hundreds of megabytes
// must run at close to memory speed. The document is generated: reservation- and machine-like
// records with escapes, non-ASCII text and unusual number spellings, written compactly as a
// server would send them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_gen.h"
#include "json/json.h"

namespace {

constexpr size_t kTargetSize = 64u << 20;

// A listing answer of kTargetSize bytes.
const std::string& Document() {
  static const std::string doc = [] {
    std::string d = bench::GenerateAnswer(kTargetSize);
    if (!json::Validate(d)) std::abort();
    return d;
  }();
  return doc;
}

// The same document as a server that pretty-prints would send it.
const std::string& PrettyDocument() {
  static const std::string doc = json::Indent(Document()).value();
  return doc;
}

class DiscardSink : public json::Sink {
 public:
  void Append(std::string_view piece) override { benchmark::DoNotOptimize(piece.data()); }
};

void BM_Validate(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) benchmark::DoNotOptimize(json::Validate(doc).has_value());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Indent(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto out = json::Indent(doc);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_IndentTo(benchmark::State& state) {
  const std::string& doc = Document();
  DiscardSink sink;
  for (auto _ : state) json::IndentTo(doc, sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_IndentPrettyInput(benchmark::State& state) {
  const std::string& doc = PrettyDocument();
  for (auto _ : state) {
    auto out = json::Indent(doc);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndentTo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndentPrettyInput)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "document: %zu bytes compact, %zu bytes indented\n", Document().size(),
               PrettyDocument().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
