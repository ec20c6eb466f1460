#pragma once

#include <string>

namespace quaylock::client {

// A random version-4 UUID in its 36-character lower-case form, from the system's
// cryptographic random source. If that source fails, writes the reason to standard error and ends the process
// with status 1: sending a request without a fresh identifier is not an option.
std::string NewRequestID();

// The UUID text of 16 bytes after setting the version (4) and variant (10xx) bits.
std::string FormatUUIDv4(unsigned char bytes[16]);

}  // namespace quaylock::client
