#pragma once

namespace quorvil::server {

// The whole life of QuorvilServer: start-up, console, shutdown. Returns the
// exit code.
int RunServer(int argc, char** argv);

}  // namespace quorvil::server
