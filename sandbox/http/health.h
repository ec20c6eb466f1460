#pragma once

// The sandbox's health check (--health-check): a container's runtime runs it in the
// container, which has no shell and no other client.

#include <string>

#include "base/error.h"

namespace quaylock::sandbox {

// Succeeds when the sandbox listening at `host`:`port` answers GET /_sandbox/health with 200
// within a few seconds. A wildcard host (0.0.0.0, ::) is asked on its loopback address.
base::Result<> CheckHealth(std::string host, int port);

}  // namespace quaylock::sandbox
