/*
 * Keeps the players in one vector and finds them by a linear search on Id. Functions that touch
 * the vector hold PlayerListMutex throughout, and the pointer from Entry stays inside that hold,
 * because adding or removing a player can move the entries. The functions at the end only format
 * text from their arguments.
 */
#include "client/core/lobby/PlayerList.h"

#include "client/core/process/ClientGlobals.h"
#include "common/LobbyProtocol.h"
#include "common/StringRoutines.h"

#include <algorithm>

namespace quorvil {
namespace {

// Never destroyed: a thread that ends after the program's
// statics may still look a player up.
std::vector<PlayerEntry>* const players PT_GUARDED_BY(PlayerListMutex) = new std::vector<PlayerEntry>;

PlayerEntry* Entry(int32_t id) REQUIRES(PlayerListMutex) {
  const auto found = std::find_if(players->begin(), players->end(), [id](const PlayerEntry& entry) { return entry.Id == id; });
  return found == players->end() ? nullptr : &*found;
}

}  // namespace

void AddPlayer(const PlayerEntry& entry) {
  ListMutex::Lock lock(PlayerListMutex);
  // The Id is not looked up first: if it is already listed, lookups and RemovePlayer reach the
  // earlier entry.
  players->push_back(entry);
}

void StorePlayer(const PlayerEntry& entry) {
  ListMutex::Lock lock(PlayerListMutex);
  // The whole entry is replaced, so a LAN address set earlier gives way to the one in the
  // argument.
  if (PlayerEntry* stored = Entry(entry.Id)) {
    *stored = entry;
  } else {
    players->push_back(entry);
  }
}

void SetPlayerLanAddress(int32_t id, int32_t ip, int32_t port) {
  ListMutex::Lock lock(PlayerListMutex);
  if (PlayerEntry* stored = Entry(id)) {
    stored->LanIp = ip;
    stored->LanPort = port;
  }
}

bool FindPlayer(int32_t id, PlayerEntry* found) {
  ListMutex::Lock lock(PlayerListMutex);
  const PlayerEntry* stored = Entry(id);
  // found may be null when only the player's presence matters; it is left alone when there is no
  // such player.
  if (stored && found) *found = *stored;
  return stored != nullptr;
}

std::optional<PlayerEntry> ListedPlayer(uint32_t handle) {
  if (handle == 0) return std::nullopt;
  ListMutex::Lock lock(PlayerListMutex);
  const PlayerEntry* stored = Entry(static_cast<int32_t>(handle));
  if (!stored) return std::nullopt;
  return *stored;
}

void RemovePlayer(int32_t id) {
  ListMutex::Lock lock(PlayerListMutex);
  // Entry gives a pointer but erase wants an iterator: the distance from data() is the index, 2
  // for the third entry.
  if (const PlayerEntry* stored = Entry(id)) players->erase(players->begin() + (stored - players->data()));
}

void ClearPlayerList() {
  ListMutex::Lock lock(PlayerListMutex);
  players->clear();
}

size_t PlayerCount() {
  ListMutex::Lock lock(PlayerListMutex);
  return players->size();
}

std::vector<PlayerEntry> CopyPlayerList() {
  ListMutex::Lock lock(PlayerListMutex);
  return *players;
}

std::string FormatDirectAddress(int32_t address, int32_t port) {
  return lobby::FormatAddress(static_cast<uint32_t>(address), static_cast<uint16_t>(port & 0xFFFF));
}

std::string PresenceNote(lobby::PlayerStatus status) {
  switch (status) {
    case lobby::PlayerStatus::Available: return {};
    case lobby::PlayerStatus::InAGame: return " \u2014 in a game";
    case lobby::PlayerStatus::Away: return " \u2014 away";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string PlayerDisplayText(const PlayerEntry& entry) {
  std::string text = entry.Name;
  text += " <";
  text += FormatDirectAddress(entry.DirectIp, entry.DirectPort);
  text += '>';
  return CutToLine(text);
}

}  // namespace quorvil
