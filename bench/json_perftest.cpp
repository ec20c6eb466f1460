// Throughput of the JSON layer on a large answer: printing a listing of hundreds of megabytes
// must run at close to memory speed. The document is generated: reservation- and machine-like
// records with escapes, non-ASCII text and unusual number spellings, written compactly as a
// server would send them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json/json.h"

namespace {

constexpr size_t kTargetSize = 64u << 20;

class Rng {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_ = 0x5eed;
};

void Field(std::string& out, const char* key, const std::string& value, bool quote = true) {
  out += '"';
  out += key;
  out += "\":";
  if (quote) out += '"';
  out += value;
  if (quote) out += '"';
}

std::string Reservation(Rng& rng, uint32_t i) {
  static const char* const kStatus[] = {"reserved", "dropped_off", "picked_up", "cancelled"};
  static const char* const kNotes[] = {
      R"(Fragile: \"glass\" inside\nHandle with care)",
      "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xa6 delivery",
      R"(Leave at <door> & ring \u00e9\u20ac\ud83d\udce6)",
      "",
      R"(C:\\parcels\\incoming\t#42)",
  };
  static const char* const kNumbers[] = {"300", "1E+2", "-0.0", "1e-7", "2.5", "0", "12.75", "4.2e3"};
  std::string r = "{";
  Field(r, "reservation_id", "res-" + std::to_string(100000 + i));
  r += ',';
  Field(r, "platform_order_id", "order-" + std::to_string(rng.Next()));
  r += ',';
  Field(r, "machine_id", "m-" + std::to_string(rng.Below(5000)));
  r += ',';
  Field(r, "status", kStatus[rng.Below(4)]);
  r += ',';
  Field(r, "created_at", "2024-06-" + std::to_string(10 + rng.Below(20)) + "T12:34:56.789Z");
  r += ",\"packaging\":{";
  Field(r, "width", kNumbers[rng.Below(8)], false);
  r += ',';
  Field(r, "height", kNumbers[rng.Below(8)], false);
  r += ',';
  Field(r, "depth", kNumbers[rng.Below(8)], false);
  r += ',';
  Field(r, "weight", std::to_string(rng.Below(30000)), false);
  r += ",\"cooling_required\":";
  r += rng.Below(2) ? "true" : "false";
  r += ",\"heating_required\":false},";
  Field(r, "notes", kNotes[rng.Below(5)]);
  r += ",\"eta_minutes\":";
  r += rng.Below(3) ? std::to_string(rng.Below(240)) : "null";
  r += ",\"events\":[";
  for (uint32_t e = 0, n = rng.Below(4); e < n; ++e) {
    if (e) r += ',';
    r += "{\"at\":" + std::to_string(1717243200 + rng.Below(1000000)) + ",\"kind\":\"" +
         kStatus[rng.Below(4)] + "\"}";
  }
  r += "],\"tags\":[]}";
  return r;
}

std::string Machine(Rng& rng, uint32_t i) {
  std::string m = "{";
  Field(m, "machine_id", "m-" + std::to_string(i));
  m += ",\"name\":\"Stra\xc3\x9f" "e des 17. Juni " + std::to_string(i) + "\",";
  m += "\"location\":{\"lat\":52." + std::to_string(rng.Next()) + ",\"lng\":-13." +
       std::to_string(rng.Next()) + "},\"cells\":[";
  for (uint32_t c = 0, n = 4 + rng.Below(8); c < n; ++c) {
    if (c) m += ',';
    m += "{\"cell_id\":\"c-" + std::to_string(c) + "\",\"size\":\"" + "SML"[rng.Below(3)] +
         "\",\"available\":" + (rng.Below(2) ? "true" : "false") + ",\"temperature\":" +
         (rng.Below(2) ? "4.5" : "null") + "}";
  }
  m += "]}";
  return m;
}

// A listing answer of about kTargetSize bytes.
const std::string& Document() {
  static const std::string doc = [] {
    Rng rng;
    std::string d = "{\"reservations\":[";
    for (uint32_t i = 0; d.size() < kTargetSize * 3 / 4; ++i) {
      if (i) d += ',';
      d += Reservation(rng, i);
    }
    d += "],\"machines\":[";
    for (uint32_t i = 0; d.size() < kTargetSize - 4096; ++i) {
      if (i) d += ',';
      d += Machine(rng, i);
    }
    d += "],\"next_page_token\":\"tok\\/\\u0041\",\"total\":1E+6}";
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
