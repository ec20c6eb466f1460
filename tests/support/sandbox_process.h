#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The real quaylock-sandbox program on a free loopback port, stopped by the destructor.
class SandboxProcess {
 public:
  explicit SandboxProcess(const std::vector<std::string>& extra_args = {});
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  const std::string& url() const { return url_; }
  const std::string& api_key() const { return api_key_; }

 private:
  int pid_ = -1;
  std::string url_;
  std::string api_key_;
};

}  // namespace testing_support
