#pragma once
// The client's listener for direct connections, kept by LocalServerThread
// for the whole life of the client. Owns DirectListenSocket.

#include <stop_token>

namespace quorvil {

// The thread body, started once by the main routine. It ends when
// ShuttingDown is set or a stop is requested; a stop also comes with a cancel
// of DirectListenSocket's blocking call.
void LocalServerThread(std::stop_token stop);

}  // namespace quorvil
