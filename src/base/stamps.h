#pragma once

// Values fixed by the build system when the program is built (see cmake/stamps.cmake).
namespace stamps {
extern const char* const Version;           // release version, e.g. "v1.0.6"
extern const char* const Commit;            // first seven hex digits of the source revision
extern const char* const BuildTime;         // UTC, "YYYY-MM-DD_HH:MM:SS"
extern const char* const TargetOS;          // lower-case identifier of the build target: "linux"
extern const char* const TargetArch;        // lower-case identifier of the build target: "amd64"
extern const char* const ToolchainName;     // compiler name for prose: "GCC"
extern const char* const ToolchainVersion;  // compiler version string: "gcc 12.2.0"
}  // namespace stamps
