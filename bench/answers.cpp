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

#include "answer_gen.h"
#include "json/json.h"

namespace {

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
    std::string doc = bench::GenerateAnswer(static_cast<size_t>(size));
    if (doc.empty()) {
      std::fprintf(stderr, "bench_answers: cannot make an answer of only %llu bytes\n", size);
      return 2;
    }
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
