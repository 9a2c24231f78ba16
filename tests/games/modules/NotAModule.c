/* A shared object that is no game module: it exports no GetGameInfo. */
#include "QuorvilGameModule.h"

QUORVIL_GAME_EXPORT int NotAGame(void) { return 1; }
