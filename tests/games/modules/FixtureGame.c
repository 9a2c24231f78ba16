/*
 * A game module for the client's tests, built in many variants from this one
 * source by compile definitions:
 *   FIXTURE_NAME                        its game name (a bare word)
 *   FIXTURE_LONG_DESCRIPTION            a description of 300 characters
 *   FIXTURE_INFO_FAILS                  GetGameInfo answers 0
 *   FIXTURE_NO_SETUP                    no SetupGame
 *   FIXTURE_SETUP_FAILS                 SetupGame answers 0
 *   FIXTURE_NO_SERVER_MODE              no StartGame_ServerMode
 *   FIXTURE_INIT_FAILS                  InitializeGameDLL answers 0
 *   FIXTURE_START_FAILS                 both start exports answer 0
 *   FIXTURE_GAME_TYPE=n                 its game type (else two-player)
 * SetupGame counts its runs in "<file>.setups" and waits until a file
 * "<file>.release" exists (at most 60 s). The start exports write what they
 * were given to "<file>.start.<socket>": the sizes, the record's bytes, and
 * the line they received, after sending "HELLO <own name>". The module's
 * initializer and its clean-up, run when the loader maps and unmaps it,
 * append "mapped" and "unmapped" to "<file>.mappings".
 */
#include "QuorvilGameModule.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#define TEXT(word) #word
#define WORD_TEXT(word) TEXT(word)
#ifndef FIXTURE_NAME
#define FIXTURE_NAME Fixture
#endif
#ifndef FIXTURE_FILE
#define FIXTURE_FILE Fixture
#endif
#define FILE_TEXT WORD_TEXT(FIXTURE_FILE)

// Per thread: every connection thread initialises the module before it plays,
// and two games of one process share the loaded module.
static _Thread_local QuorvilSendLineZ sendLine;
static _Thread_local QuorvilReceiveLineZ receiveLine;
static _Thread_local int32_t tableSize;

static void NoteMapping(const char* what) {
  FILE* out = fopen(FILE_TEXT ".mappings", "a");
  if (!out) return;
  fprintf(out, "%s\n", what);
  fclose(out);
}
__attribute__((constructor)) static void Mapped(void) { NoteMapping("mapped"); }
__attribute__((destructor)) static void Unmapped(void) { NoteMapping("unmapped"); }

QUORVIL_GAME_EXPORT int32_t GetGameInfo(int32_t size, GameInfo* info) {
  if (size != (int32_t)sizeof(GameInfo)) return 0;
  memset(info, 0, sizeof *info);
  info->VersionMajor = 1;
  info->VersionMinor = 0;
  info->VersionRevision = 5;
  info->ProtocolMajor = 1;
  info->ProtocolMinor = 3;
  strncpy(info->GameName, WORD_TEXT(FIXTURE_NAME), sizeof info->GameName - 1);
#ifdef FIXTURE_LONG_DESCRIPTION
  memset(info->Description, 'd', 300);
#else
  strncpy(info->Description, "A game for tests.", sizeof info->Description - 1);
#endif
#ifdef FIXTURE_GAME_TYPE
  info->GameType = FIXTURE_GAME_TYPE;
#else
  info->GameType = QUORVIL_TWO_PLAYER_GAME;
#endif
#ifdef FIXTURE_INFO_FAILS
  return 0;
#else
  return 1;
#endif
}

#ifndef FIXTURE_NO_SETUP
QUORVIL_GAME_EXPORT int32_t SetupGame(int32_t size, SetupGameInfo* setup) {
  (void)setup;
  int runs = 0;
  FILE* count = fopen(FILE_TEXT ".setups", "r");
  if (count) {
    if (fscanf(count, "%d", &runs) != 1) runs = 0;
    fclose(count);
  }
  count = fopen(FILE_TEXT ".setups", "w");
  if (count) {
    fprintf(count, "%d", runs + 1);
    fclose(count);
  }
  for (int waited = 0; waited < 6000; ++waited) {
    FILE* release = fopen(FILE_TEXT ".release", "r");
    if (release) {
      fclose(release);
      break;
    }
    struct timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, NULL);
  }
#ifdef FIXTURE_SETUP_FAILS
  (void)size;
  return 0;
#else
  return size == (int32_t)sizeof(SetupGameInfo);
#endif
}
#endif

QUORVIL_GAME_EXPORT int32_t InitializeGameDLL(int32_t size, LineFunctionTable* functions) {
  tableSize = size;
  sendLine = functions->SendLineZ;
  receiveLine = functions->ReceiveLineZ;
#ifdef FIXTURE_INIT_FAILS
  return 0;
#else
  return 1;
#endif
}

static int32_t Play(int32_t size, GameStartInfo* start, const char* mode) {
  char own[21] = {0};
  memcpy(own, start->OwnName, 20);
  char hello[64];
  snprintf(hello, sizeof hello, "HELLO %s", own);
  sendLine(start->Socket, hello);
  char line[256];
  receiveLine(start->Socket, sizeof line, line, 5000);
  char path[64];
  snprintf(path, sizeof path, FILE_TEXT ".start.%d", (int)start->Socket);
  FILE* out = fopen(path, "wb");
  if (out) {
    fprintf(out, "%s %d %d\n", mode, (int)tableSize, (int)size);
    fwrite(start, 1, sizeof *start, out);
    fprintf(out, "\n%s\n", line);
    fclose(out);
  }
#ifdef FIXTURE_START_FAILS
  return 0;
#else
  return 1;
#endif
}

QUORVIL_GAME_EXPORT int32_t StartGame_ClientMode(int32_t size, GameStartInfo* start) { return Play(size, start, "client"); }

#ifndef FIXTURE_NO_SERVER_MODE
QUORVIL_GAME_EXPORT int32_t StartGame_ServerMode(int32_t size, GameStartInfo* start) { return Play(size, start, "server"); }
#endif
