#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"
#include "config/config.h"
#include "json/json.h"

namespace quaylock::config {
namespace {

// A configuration file is a few hundred bytes; anything this large is a mistake, not a config.
constexpr off_t kMaxConfigBytes = 16 << 20;

base::Error OsError(std::string_view op, const std::string& path, int err_no) {
  return base::Error::WithDetail(std::string(op) + " " + path + ": " + base::ErrnoText(err_no), ReadError{err_no});
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(OsError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxConfigBytes) {
    return base::Fail(base::Error::WithDetail("read " + path + ": file too large", ReadError{0}));
  }
  std::string data;
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(OsError("read", path, errno));
    }
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<off_t>(data.size()) > kMaxConfigBytes) {
      return base::Fail(base::Error::WithDetail("read " + path + ": file too large", ReadError{0}));
    }
  }
  return data;
}

}  // namespace

base::Result<> loadFromFile(const std::string& path, Config& cfg) {
  std::string data = QL_TRY(ReadWholeFile(path));
  Config decoded = cfg;
  json::Fields fields("Config");
  fields.String("api_key", &decoded.APIKey)
      .String("api_url", &decoded.APIURL)
      .String("webhook_url", &decoded.WebhookURL);
  if (auto r = json::Decode(data, fields); !r) {
    return base::FailWrap("failed to parse config file", std::move(r).error());
  }
  cfg = std::move(decoded);
  return {};
}

}  // namespace quaylock::config
