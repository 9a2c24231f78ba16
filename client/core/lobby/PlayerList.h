#pragma once
// What the lobby server has told the client about every connected client:
// PlayerList, a singly linked list of PlayerEntry records in order of first
// report, guarded by PlayerListMutex. ServerCommThread changes it; any thread
// may look entries up. Every operation takes the mutex for its whole run, and
// lookups hand out copies, never references into the list.

#include "common/ChatProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvil {

struct PlayerEntry {
  int32_t Id = 0;
  std::string Name;           // at most 255 characters
  uint8_t ClientType = 0;
  int32_t DirectIp = -1;      // network order, as SET DIRECTADDR registered it
  int32_t DirectPort = -1;    // network order in the low 16 bits
  lobby::PlayerStatus Status = lobby::PlayerStatus::Available;  // from a server with presence
  int32_t LanIp = -1;         // its listener on its own network (LANADDR), as DirectIp
  int32_t LanPort = -1;
  PlayerEntry* Next = nullptr;  // owned by the list; none in every copy handed out
};

void AddPlayer(const PlayerEntry& entry);
// Overwrites the entry with the same Id in place, or appends a new one.
void StorePlayer(const PlayerEntry& entry);
// The player's LAN address, for an entry with that Id; none: nothing changes.
void SetPlayerLanAddress(int32_t id, int32_t ip, int32_t port);
// A copy of the entry with that Id; false when there is none.
bool FindPlayer(int32_t id, PlayerEntry* found);
void RemovePlayer(int32_t id);
// Removes the first entry, one removal (and one hold of the mutex) at a time.
void ClearPlayerList();
size_t PlayerCount();
// Copies of every entry, in list order.
std::vector<PlayerEntry> CopyPlayerList();

// "Name <a.b.c.d:port>", cut to 255 characters. Needs no lock.
std::string PlayerDisplayText(const PlayerEntry& entry);
// " — in a game", " — away" (UTF-8); empty for an available player.
std::string PresenceNote(lobby::PlayerStatus status);
// The address in dotted form, ":", the port's low 16 bits in host order.
std::string FormatDirectAddress(int32_t address, int32_t port);

}  // namespace quorvil
