// quaylock-sandbox: a local, stateful stand-in for the delivery API, for trying the client
// and for end-to-end tests. See docs/sandbox.md.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/output.h"
#include "sandbox/http/health.h"
#include "sandbox/http/server.h"
#include "sandbox/program/options.h"
#include "sandbox/store/data_file.h"
#include "sandbox/store/key_digest.h"
#include "sandbox/store/migrations.h"

namespace sb = quaylock::sandbox;

int main(int argc, char** argv) {
  base::Output& out = base::Stdout();
  base::Output& err = base::Stderr();
  base::Result<sb::CommandLine> cl =
      sb::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl) {
    (void)err.Write("quaylock-sandbox: " + cl.error().message() +
                    "\nRun 'quaylock-sandbox --help' for usage.\n");
    return 2;
  }
  if (cl->help) {
    (void)out.Write(sb::Usage());
    return 0;
  }
  if (cl->health_check) {
    if (base::Result<> healthy = sb::CheckHealth(cl->health_host, cl->health_port); !healthy) {
      (void)err.Write("quaylock-sandbox: not healthy: " + healthy.error().message() + "\n");
      return 1;
    }
    return 0;
  }
  // Signals are taken by one waiting thread; blocking them first keeps them away from the
  // server's worker threads and the store's writer, which inherit this mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sb::ServerOptions options = std::move(cl->server);
  // Declared before the server, so it outlives it: the last commits land before it closes.
  std::unique_ptr<sb::SqliteStore> store;
  if (!cl->data_file.empty()) {
    base::Result<sb::OpenedData> data = sb::OpenDataFile(sb::DataFileOptions{
        cl->data_file, options.seed, options.machines, cl->seed_given, cl->machines_given,
        options.examples, options.api_keys, sb::SystemClock, cl->clock_start});
    if (!data) {
      (void)err.Write("quaylock-sandbox: " + data.error().message() + "\n");
      return 2;
    }
    (void)err.Write("quaylock-sandbox: world " + std::string(data->created ? "made in " : "read from ") +
                    cl->data_file + " (" + std::to_string(data->world.reservations.size()) +
                    " reservations)\n");
    if (data->migrated_from != 0) {
      const std::string from = std::to_string(data->migrated_from);
      (void)err.Write("quaylock-sandbox: " + cl->data_file + " brought from data version " + from +
                      " to " + std::to_string(sb::kSchemaVersion) + "; the file as it was is kept as " +
                      cl->data_file + ".v" + from + ".bak\n");
    }
    if (data->key_generated && !data->created) {
      (void)err.Write(
          "quaylock-sandbox: a new API key for this start; reservations made under earlier keys "
          "stay with those keys (start again with --api-key KEY to continue as that platform)\n");
    }
    options.clock = data->clock;
    store = std::move(data->store);
    options.store = store.get();
    options.world = std::move(data->world);
    // The file's world, which a reset returns to, whatever this start's options said.
    options.seed = data->seeding.seed;
    options.machines = data->seeding.machines;
    options.requests = std::move(data->requests);
    options.api_keys = std::move(data->api_keys);
  }
  if (options.api_keys.empty()) options.api_keys.push_back(sb::GenerateApiKey());
  if (cl->data_file.empty() && cl->clock_start) options.clock = sb::ClockSetting{*cl->clock_start, true};

  const std::string host = options.host;
  std::string operator_from;
  for (const sb::IpNetwork& n : options.operator_from) {
    operator_from += (operator_from.empty() ? "" : ", ") + sb::ToString(n);
  }
  const std::string key = options.api_keys.front();
  sb::Server server(std::move(options), sb::SystemClock, &err);
  base::Result<int> port = server.Bind();
  if (!port) {
    (void)err.Write("quaylock-sandbox: " + port.error().message() + "\n");
    return 1;
  }
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Scripts wait for this one line; it is written in one piece, unbuffered.
  if (!out.Write("quaylock-sandbox listening on http://" + shown_host + ":" +
                 std::to_string(*port) + " api-key " + key + "\n")) {
    return 1;
  }

  if (!operator_from.empty()) {
    // Said where a container's log shows it: the reset and the console are open to others.
    (void)err.Write("quaylock-sandbox: the console and the operator endpoints answer " + operator_from +
                    " too (--operator-from)\n");
  }

  std::atomic<int> caught{0};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    caught = sig;
    server.Stop();
  });
  base::Result<> served = server.Serve();
  if (caught == 0) pthread_kill(waiter.native_handle(), SIGTERM);  // wake the waiter
  waiter.join();
  if (!served) {
    (void)err.Write("quaylock-sandbox: " + served.error().message() + "\n");
    return 1;
  }
  (void)err.Write(std::string("quaylock-sandbox: stopped by ") +
                  (caught == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
  return 0;
}
