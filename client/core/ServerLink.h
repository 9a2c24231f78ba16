#pragma once
// The client's connection to the lobby server, kept by ServerCommThread for
// the whole life of the client. Owns ServerSocket.

#include <stop_token>

namespace quorvil {

// The thread body, started once by the main routine. It ends when
// ShuttingDown is set or a stop is requested; a stop also comes with a cancel
// of ServerSocket's blocking call.
void ServerCommThread(std::stop_token stop);

}  // namespace quorvil
