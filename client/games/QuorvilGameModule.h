/*
 * QuorvilGameModule.h: the contract between QuorvilClient and a game module.
 *
 * A game module is an ELF shared object (a file "Name.so" in the client's
 * working directory) that exports the functions below with C linkage. The
 * client loads it by its file name, looks the functions up by name, and calls
 * each with the size of the record that the second argument points to. Every
 * function answers 0 for failure and anything else for success. The records
 * belong to the client and are valid only during the call.
 *
 * This header needs nothing but a C (C99 or later) or C++ compiler; it
 * compiles as either. docs/game-modules.md tells module authors the rest.
 */
#ifndef QUORVIL_GAME_MODULE_H
#define QUORVIL_GAME_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GameInfo.GameType */
enum {
  QUORVIL_TWO_PLAYER_GAME = 0,  /* the only kind that can be played */
  QUORVIL_MULTIPLAYER_GAME = 1  /* listed, but invitations for it are refused */
};

#pragma pack(push, 1)

/* Filled in by GetGameInfo. Texts are 8-bit characters, zero-terminated
 * within their fields. Two clients play together when GameName and the
 * protocol level (ProtocolMajor.ProtocolMinor) are equal; the version is
 * shown to users only. */
typedef struct GameInfo {
  uint8_t VersionMajor;
  uint8_t VersionMinor;
  uint16_t VersionRevision;
  uint16_t ProtocolMajor;
  uint16_t ProtocolMinor;
  char GameName[40];
  char Description[512];
  int32_t GameType;
} GameInfo;

/* Passed to SetupGame: the calling thread's ids and the module's handle. */
typedef struct SetupGameInfo {
  int32_t AnchorBlock;
  int32_t MessageQueue;
  int32_t ModuleHandle;
} SetupGameInfo;

/* Passed to both start functions. Socket is the connected direct
 * connection's file descriptor; it stays the client's, which sends
 * "DISCONNECT" on it and closes it after the start function has returned.
 * The names are zero-filled fields of 20 bytes: a name of 20 bytes has no
 * terminating zero, a longer one has been cut to 20 bytes. */
typedef struct GameStartInfo {
  int32_t Socket;
  int32_t AnchorBlock;
  int32_t MessageQueue;
  int32_t ModuleHandle;
  char OwnName[20];
  char PeerName[20];
} GameStartInfo;

/* The client's line functions, for the game's traffic on the connection.
 * SendLineZ sends the text as one line (CR LF is added; at most 253
 * characters go out) and answers 1 when it went out. ReceiveLineZ reads one
 * line into the buffer, zero-terminated, waiting at most timeoutMs for each
 * character (-1: no limit), and answers 1; an empty text means that nothing
 * arrived in time or that the connection has ended. */
typedef int32_t (*QuorvilSendLineZ)(int32_t socket, const char* text);
typedef int32_t (*QuorvilReceiveLineZ)(int32_t socket, int32_t bufferSize, char* buffer, int32_t timeoutMs);

/* Passed to InitializeGameDLL; valid only during the call, so keep the two
 * pointers, not the table. */
typedef struct LineFunctionTable {
  QuorvilSendLineZ SendLineZ;
  QuorvilReceiveLineZ ReceiveLineZ;
} LineFunctionTable;

#pragma pack(pop)

#ifdef __cplusplus
#define QUORVIL_STATIC_ASSERT static_assert
#else
#define QUORVIL_STATIC_ASSERT _Static_assert
#endif
QUORVIL_STATIC_ASSERT(sizeof(GameInfo) == 564, "GameInfo is 564 bytes");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, VersionRevision) == 2, "GameInfo.VersionRevision at 2");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, ProtocolMajor) == 4, "GameInfo.ProtocolMajor at 4");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, ProtocolMinor) == 6, "GameInfo.ProtocolMinor at 6");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, GameName) == 8, "GameInfo.GameName at 8");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, Description) == 48, "GameInfo.Description at 48");
QUORVIL_STATIC_ASSERT(offsetof(GameInfo, GameType) == 560, "GameInfo.GameType at 560");
QUORVIL_STATIC_ASSERT(sizeof(SetupGameInfo) == 12, "SetupGameInfo is 12 bytes");
QUORVIL_STATIC_ASSERT(offsetof(SetupGameInfo, MessageQueue) == 4, "SetupGameInfo.MessageQueue at 4");
QUORVIL_STATIC_ASSERT(offsetof(SetupGameInfo, ModuleHandle) == 8, "SetupGameInfo.ModuleHandle at 8");
QUORVIL_STATIC_ASSERT(sizeof(GameStartInfo) == 56, "GameStartInfo is 56 bytes");
QUORVIL_STATIC_ASSERT(offsetof(GameStartInfo, AnchorBlock) == 4, "GameStartInfo.AnchorBlock at 4");
QUORVIL_STATIC_ASSERT(offsetof(GameStartInfo, MessageQueue) == 8, "GameStartInfo.MessageQueue at 8");
QUORVIL_STATIC_ASSERT(offsetof(GameStartInfo, ModuleHandle) == 12, "GameStartInfo.ModuleHandle at 12");
QUORVIL_STATIC_ASSERT(offsetof(GameStartInfo, OwnName) == 16, "GameStartInfo.OwnName at 16");
QUORVIL_STATIC_ASSERT(offsetof(GameStartInfo, PeerName) == 36, "GameStartInfo.PeerName at 36");
QUORVIL_STATIC_ASSERT(sizeof(LineFunctionTable) == 2 * sizeof(void*), "LineFunctionTable holds two pointers");
QUORVIL_STATIC_ASSERT(offsetof(LineFunctionTable, ReceiveLineZ) == sizeof(void*), "ReceiveLineZ second");
#undef QUORVIL_STATIC_ASSERT

/* The exports. A module defines GetGameInfo and the three play functions;
 * SetupGame is optional. Mark each definition QUORVIL_GAME_EXPORT.
 * Several games of a module, and a set-up, may run at once in one process,
 * each on its own thread, sharing the module's globals: keep each game's
 * state, windows and queued work in an object of that game's own. */
#define QUORVIL_GAME_EXPORT __attribute__((visibility("default")))

/* At start-up, on the client's main thread; fill in every field. */
int32_t GetGameInfo(int32_t size, GameInfo* info);
/* On a thread of its own; the module runs its own set-up and returns when it
 * is done. It may never return; the client does not wait for it at exit. */
int32_t SetupGame(int32_t size, SetupGameInfo* setup);
/* On the connection's thread, once per game, before the start function. */
int32_t InitializeGameDLL(int32_t size, LineFunctionTable* functions);
/* On the connection's thread; the game runs inside the call, which returns
 * when it is over: client mode on the inviting side, server mode on the
 * invited side. */
int32_t StartGame_ClientMode(int32_t size, GameStartInfo* start);
int32_t StartGame_ServerMode(int32_t size, GameStartInfo* start);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIL_GAME_MODULE_H */
