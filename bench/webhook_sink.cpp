// bench/sandbox_webhooks: the receiver the sandbox delivers to, as cheap as a receiver can be:
// every POST is answered 204 and counted; GET /count answers the count so far. Prints
// "listening on PORT" once it listens on 127.0.0.1 (a free port unless given).
//
//   webhook_sink [PORT]

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::atomic<long> posts{0};
  httplib::Server server;
  // A worker per kept-alive connection: enough for every lane of the sender and the script's
  // GET /count beside them, which would otherwise wait for a connection to time out.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // And every connection kept for as long as the sender keeps it, as receivers behind a usual
  // web server do; the library's own default closes one after five requests.
  server.set_keep_alive_max_count(1000000);
  server.Post(".*", [&posts](const httplib::Request&, httplib::Response& res) {
    posts.fetch_add(1, std::memory_order_relaxed);
    res.status = 204;
  });
  server.Get("/count", [&posts](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(posts.load()) + "\n", "text/plain");
  });
  const int port = argc > 1 ? server.bind_to_port("127.0.0.1", std::atoi(argv[1]))
                                  ? std::atoi(argv[1])
                                  : -1
                            : server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "webhook_sink: cannot listen\n");
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
