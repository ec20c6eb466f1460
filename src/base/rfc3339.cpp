#include "base/rfc3339.h"

namespace base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, so that instants before 1970 fall on the day they belong to.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct CivilDay {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The proleptic Gregorian date of day `days` after 1970-01-01, by 400-year eras of 146097
// days, each counted from 1 March so that the leap day is the era-year's last.
CivilDay FromDays(int64_t days) {
  days += 719468;  // from 0000-03-01
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;                                // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                 // 0..11, from March
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// The inverse of FromDays.
int64_t ToDays(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

void Digits(char* at, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SS" for `unix_seconds`, then `tail`.
std::string Format(int64_t unix_seconds, std::string_view tail) {
  const int64_t days = FloorDiv(unix_seconds, kSecondsPerDay);
  const int64_t second_of_day = unix_seconds - days * kSecondsPerDay;
  const CivilDay d = FromDays(days);
  std::string out;
  if (d.year < 0 || d.year > 9999) {
    out = std::to_string(d.year);  // outside RFC 3339's years; still readable
  } else {
    out.resize(4);
    Digits(out.data(), d.year, 4);
  }
  const size_t at = out.size();
  out.resize(at + 15);
  char* p = out.data() + at;
  p[0] = '-';
  Digits(p + 1, d.month, 2);
  p[3] = '-';
  Digits(p + 4, d.day, 2);
  p[6] = 'T';
  Digits(p + 7, second_of_day / 3600, 2);
  p[9] = ':';
  Digits(p + 10, second_of_day / 60 % 60, 2);
  p[12] = ':';
  Digits(p + 13, second_of_day % 60, 2);
  out += tail;
  return out;
}

}  // namespace

std::string Rfc3339(int64_t unix_seconds) { return Format(unix_seconds, "Z"); }

std::string Rfc3339Millis(int64_t unix_ms) {
  const int64_t seconds = FloorDiv(unix_ms, 1000);
  char tail[] = ".000Z";
  Digits(tail + 1, unix_ms - seconds * 1000, 3);
  return Format(seconds, tail);
}

std::optional<int64_t> ParseRfc3339Millis(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or an offset.
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
      *day < 1 || *day > DaysIn(*year, *month) || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t ms = 0;
  if (text[at] == '.') {
    const size_t first = ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (at - first < 3) ms = ms * 10 + (text[at] - '0');
    }
    if (at == first) return std::nullopt;
    for (size_t n = at - first; n < 3; ++n) ms *= 10;
  }
  int64_t offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone != "Z" && zone != "z") {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
        *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = (zone[0] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
  }
  const int64_t seconds =
      ToDays(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second - offset;
  return seconds * 1000 + ms;
}

std::optional<int64_t> ParseRfc3339(std::string_view text) {
  if (text.size() > 19 && text[19] == '.') return std::nullopt;
  const std::optional<int64_t> ms = ParseRfc3339Millis(text);
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace base
