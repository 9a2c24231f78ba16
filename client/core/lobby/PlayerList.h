#pragma once
// What the lobby server has told the client about every connected client:
// one PlayerEntry per player, in order of first report, guarded by
// PlayerListMutex. The network loop changes it; any thread may look entries
// up. Every operation is one hold of the mutex, and lookups hand out
// copies, never references into the list.
//
// The players list box shows each listed player as an item whose handle is
// the entry's Id: the item refers to the entry, and what the window needs
// of the player behind an item comes from the list in one call. It cannot
// dangle: once the player has left, the handle finds nothing.

#include "common/ChatProtocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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
};

void AddPlayer(const PlayerEntry& entry);
// Overwrites the entry with the same Id in place, or appends a new one.
void StorePlayer(const PlayerEntry& entry);
// The player's LAN address, for an entry with that Id; none: nothing changes.
void SetPlayerLanAddress(int32_t id, int32_t ip, int32_t port);
// A copy of the entry with that Id; false when there is none.
bool FindPlayer(int32_t id, PlayerEntry* found);
void RemovePlayer(int32_t id);
void ClearPlayerList();
size_t PlayerCount();
// Copies of every entry, in list order.
std::vector<PlayerEntry> CopyPlayerList();

// The handle of the players list box item that shows the player.
constexpr uint32_t PlayerHandle(int32_t id) { return static_cast<uint32_t>(id); }
// The player that a players list box item refers to, whole (everything
// Invite, Ping and the information box show of it, from one hold of the
// lock); none for no item (handle 0) and for a player who has left.
std::optional<PlayerEntry> ListedPlayer(uint32_t handle);

// "Name <a.b.c.d:port>", cut to 255 characters. Needs no lock.
std::string PlayerDisplayText(const PlayerEntry& entry);
// " — in a game", " — away" (UTF-8); empty for an available player.
std::string PresenceNote(lobby::PlayerStatus status);
// The address in dotted form, ":", the port's low 16 bits in host order.
std::string FormatDirectAddress(int32_t address, int32_t port);

}  // namespace quorvil
