/*
 * Runs the server once RestartWithoutThreadCaches has returned; RunServer's result becomes the
 * exit status.
 */
#include "server/MallocSettings.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  quorvil::server::RestartWithoutThreadCaches(argv);
  return quorvil::server::RunServer(argc, argv);
}
