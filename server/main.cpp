#include "server/ServerMain.h"

int main(int argc, char** argv) { return quorvil::server::RunServer(argc, argv); }
