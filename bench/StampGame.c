/*
 * The game module of QuorvilInviteLatency: a two-player game "Stamp" of
 * protocol level 1.0 whose start functions play nothing. Each takes the time
 * of its call (CLOCK_MONOTONIC) first, appends "<mode> <seconds> <nanoseconds>"
 * as one line to the file that QUORVIL_STAMP_LOG names, if it names one, and
 * returns at once.
 */
#include "QuorvilGameModule.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

QUORVIL_GAME_EXPORT int32_t GetGameInfo(int32_t size, GameInfo* info) {
  if (size != (int32_t)sizeof(GameInfo)) return 0;
  memset(info, 0, sizeof *info);
  info->VersionMajor = 1;
  info->ProtocolMajor = 1;
  info->ProtocolMinor = 0;
  strncpy(info->GameName, "Stamp", sizeof info->GameName - 1);
  strncpy(info->Description, "Records when a game starts; plays nothing.", sizeof info->Description - 1);
  info->GameType = QUORVIL_TWO_PLAYER_GAME;
  return 1;
}

QUORVIL_GAME_EXPORT int32_t InitializeGameDLL(int32_t size, LineFunctionTable* functions) {
  (void)size;
  (void)functions;
  return 1;
}

static int32_t Stamp(const char* mode) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("QUORVIL_STAMP_LOG");
  if (path && *path) {
    char line[64];
    int length = snprintf(line, sizeof line, "%s %lld %ld\n", mode, (long long)now.tv_sec, (long)now.tv_nsec);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      /* One write of a short line: the two modes' lines never mix. */
      if (write(fd, line, (size_t)length) != length) length = 0;
      close(fd);
    }
  }
  return 1;
}

QUORVIL_GAME_EXPORT int32_t StartGame_ClientMode(int32_t size, GameStartInfo* start) {
  (void)size;
  (void)start;
  return Stamp("client");
}

QUORVIL_GAME_EXPORT int32_t StartGame_ServerMode(int32_t size, GameStartInfo* start) {
  (void)size;
  (void)start;
  return Stamp("server");
}
