// The answers that bench/compare serves, and the output expected for each.
//
//   bench_answers generate BYTES FILE   a compact JSON answer of exactly BYTES bytes
//   bench_answers indent IN OUT         IN re-indented as quaylock prints it (trailing newline)
//
// Answers look like what the delivery API sends: reservations with nested packaging and
// events, machines with cells, texts with escapes and non-ASCII letters, numbers in the
// unusual spellings servers produce (1E+2, -0.0, 1e-7). Small sizes give one reservation, as
// get-reservation returns it; larger ones a listing. The output is the same for the same size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

namespace {

class Rng {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_ = 0x5eed5eedULL;
};

const char* const kStatus[] = {"reserved", "dropped_off", "picked_up", "cancelled", "abandoned"};
// Escapes of every kind, raw UTF-8 (2-, 3- and 4-byte), surrogate pairs, an escaped slash.
const char* const kNotes[] = {
    R"(Fragile: \"glass\" inside\nHandle with care)",
    "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xa6 delivery",
    R"(Leave at <door> & ring \u00e9\u20ac\ud83d\udce6 \/ \b\f\r)",
    "",
    R"(C:\\parcels\\incoming\t#42)",
    "Stra\xc3\x9f" "e des 17. Juni, Hof links",
};
const char* const kNumbers[] = {"300",  "1E+2", "-0.0", "1e-7", "2.5", "0",
                                "12.75", "4.2e3", "0.5E-3", "-12.750", "1e400", "123456789012345678901234567890"};

std::string Num(Rng& rng) { return kNumbers[rng.Below(sizeof kNumbers / sizeof *kNumbers)]; }

void Str(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":\"";
  out += value;
  out += '"';
}

void Raw(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  out += value;
}

std::string Reservation(Rng& rng, uint32_t i) {
  std::string r = "{";
  Str(r, "reservation_id", "res-" + std::to_string(100000 + i));
  r += ',';
  Str(r, "platform_order_id", "order-" + std::to_string(rng.Next()));
  r += ',';
  Str(r, "machine_id", "m-" + std::to_string(rng.Below(5000)));
  r += ',';
  Str(r, "status", kStatus[rng.Below(5)]);
  r += ',';
  Str(r, "created_at", "2024-06-" + std::to_string(10 + rng.Below(20)) + "T12:34:56.789Z");
  r += ",\"packaging\":{";
  Raw(r, "width", Num(rng));
  r += ',';
  Raw(r, "height", Num(rng));
  r += ',';
  Raw(r, "depth", Num(rng));
  r += ',';
  Raw(r, "weight", std::to_string(rng.Below(30000)));
  r += ',';
  Raw(r, "cooling_required", rng.Below(2) ? "true" : "false");
  r += ",\"heating_required\":false},";
  Str(r, "notes", kNotes[rng.Below(6)]);
  r += ',';
  Raw(r, "eta_minutes", rng.Below(3) ? std::to_string(rng.Below(240)) : "null");
  r += ",\"cell\":";
  r += rng.Below(2) ? "{\"cell_id\":\"c-" + std::to_string(rng.Below(40)) + "\",\"size\":\"M\"}"
                    : "null";
  r += ",\"events\":[";
  for (uint32_t e = 0, n = rng.Below(4); e < n; ++e) {
    if (e) r += ',';
    r += "{\"at\":" + std::to_string(1717243200 + rng.Below(1000000)) + ",\"kind\":\"" +
         kStatus[rng.Below(5)] + "\",\"meta\":{}}";
  }
  r += "],\"tags\":[]}";
  return r;
}

std::string Machine(Rng& rng, uint32_t i) {
  std::string m = "{";
  Str(m, "machine_id", "m-" + std::to_string(i));
  m += ',';
  Str(m, "name", "Packstation \xe2\x84\x96" + std::to_string(i) + R"( \"Nord\")");
  m += ",\"location\":{\"lat\":52." + std::to_string(rng.Next()) + ",\"lng\":-13." +
       std::to_string(rng.Next()) + "},\"cells\":[";
  for (uint32_t c = 0, n = 2 + rng.Below(6); c < n; ++c) {
    if (c) m += ',';
    m += "{\"cell_id\":\"c-" + std::to_string(c) + "\",\"size\":\"" + "SML"[rng.Below(3)] +
         "\",\"available\":" + (rng.Below(2) ? "true" : "false") +
         ",\"temperature\":" + (rng.Below(2) ? "4.5e0" : "null") + "}";
  }
  m += "]}";
  return m;
}

// Pads `doc` (which ends in `"<tail>"}`) to exactly `size` bytes by lengthening the last
// string member; false when it is already longer.
bool PadTo(std::string& doc, size_t size) {
  if (doc.size() > size) return false;
  doc.insert(doc.size() - 2, size - doc.size(), 'x');
  return true;
}

std::string Generate(size_t size) {
  Rng rng;
  std::string doc;
  std::string small = Reservation(rng, 42);
  small.pop_back();  // reopen the object for the padding member
  small += ",\"pin\":\"\"}";
  if (small.size() >= size) {
    // Smaller than one full reservation: a trimmed one, still with escapes and odd numbers.
    doc = R"({"reservation_id":"res-100042","status":"reserved","machine_id":"m-17",)"
          R"("packaging":{"width":1E+2,"height":-0.0,"depth":12.750,"weight":1200},)"
          R"("notes":"Fragile: \"glass\"\n\u00e9","eta_minutes":null,"events":[],"pin":""})";
  } else if (size < 4096) {
    doc = small;
  } else {
    doc = "{\"reservations\":[";
    for (uint32_t i = 0; doc.size() < size * 3 / 4; ++i) {
      if (i) doc += ',';
      doc += Reservation(rng, i);
    }
    doc += "],\"machines\":[";
    for (uint32_t i = 0;; ++i) {
      std::string m = Machine(rng, i);
      if (doc.size() + m.size() + 64 > size) break;
      if (i) doc += ',';
      doc += m;
    }
    doc += "],\"total\":1E+6,\"next_page_token\":\"tok\\/\"}";
  }
  if (!PadTo(doc, size)) {
    std::fprintf(stderr, "bench_answers: cannot make an answer of only %zu bytes\n", size);
    std::exit(2);
  }
  return doc;
}

bool ReadFile(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteFile(const char* path, std::string_view data) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ::close(fd) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_answers generate BYTES FILE\n"
               "       bench_answers indent IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  std::string_view verb = argv[1];
  if (verb == "generate") {
    char* end = nullptr;
    unsigned long long size = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || size == 0) return Usage();
    std::string doc = Generate(static_cast<size_t>(size));
    if (auto ok = json::Validate(doc); !ok) {
      std::fprintf(stderr, "bench_answers: generated an invalid answer: %s\n",
                   ok.error().message().c_str());
      return 1;
    }
    if (!WriteFile(argv[3], doc)) {
      std::perror(argv[3]);
      return 1;
    }
    return 0;
  }
  if (verb == "indent") {
    std::string in;
    if (!ReadFile(argv[2], in)) {
      std::perror(argv[2]);
      return 1;
    }
    auto out = json::Indent(in);
    if (!out) {
      std::fprintf(stderr, "bench_answers: %s: %s\n", argv[2], out.error().message().c_str());
      return 1;
    }
    out->push_back('\n');
    if (!WriteFile(argv[3], *out)) {
      std::perror(argv[3]);
      return 1;
    }
    return 0;
  }
  return Usage();
}
