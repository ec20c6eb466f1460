// The floor under any libcurl-based client on this machine: load libcurl (with its thirty-odd
// libraries) the way quaylock does, initialise it, and exit. bench/compare times it beside
// the real runs to show how much of a small request is this fixed cost.

#include <dlfcn.h>
#include <unistd.h>

int main() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return 1;
  auto init = reinterpret_cast<int (*)(long)>(::dlsym(lib, "curl_global_init"));
  if (init == nullptr || init(3L /* CURL_GLOBAL_DEFAULT */) != 0) return 1;
  ::_exit(0);
}
