#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Where a command writes: standard output or error in the program, a string in tests.
// No iostreams: a short run must not pay for their start-up.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `data`; the error is the operating system's ("write /dev/stdout: ...").
  virtual Result<> Write(std::string_view data) = 0;
};

// Writes straight to standard output (fd 1) or error (fd 2), unbuffered, all bytes as they are.
class FdOutput final : public Output {
 public:
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<> Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// Collects everything written, for tests.
class StringOutput final : public Output {
 public:
  Result<> Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& str() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

Output& Stdout();
Output& Stderr();

}  // namespace base
