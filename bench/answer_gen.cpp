// The generator behind bench::GenerateAnswer (see answer_gen.h).

#include "answer_gen.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {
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

}  // namespace

std::string GenerateAnswer(size_t size) {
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
  if (!PadTo(doc, size)) return {};
  return doc;
}

}  // namespace bench
