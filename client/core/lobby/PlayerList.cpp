#include "client/core/lobby/PlayerList.h"

#include "client/core/process/ClientGlobals.h"
#include "common/LobbyProtocol.h"
#include "common/StringRoutines.h"

namespace quorvil {
namespace {

PlayerEntry* playerListHead GUARDED_BY(PlayerListMutex) = nullptr;

PlayerEntry CopyOf(const PlayerEntry& entry) {
  PlayerEntry copy = entry;
  copy.Next = nullptr;
  return copy;
}

}  // namespace

void AddPlayer(const PlayerEntry& entry) {
  ListMutex::Lock lock(PlayerListMutex);
  auto* added = new PlayerEntry(CopyOf(entry));
  PlayerEntry** link = &playerListHead;
  while (*link) link = &(*link)->Next;
  *link = added;
}

void StorePlayer(const PlayerEntry& entry) {
  ListMutex::Lock lock(PlayerListMutex);
  for (PlayerEntry* walk = playerListHead; walk; walk = walk->Next) {
    if (walk->Id == entry.Id) {
      PlayerEntry* next = walk->Next;
      *walk = entry;
      walk->Next = next;
      return;
    }
  }
  AddPlayer(entry);  // requests the mutex a second time
}

void SetPlayerLanAddress(int32_t id, int32_t ip, int32_t port) {
  ListMutex::Lock lock(PlayerListMutex);
  for (PlayerEntry* walk = playerListHead; walk; walk = walk->Next) {
    if (walk->Id == id) {
      walk->LanIp = ip;
      walk->LanPort = port;
      return;
    }
  }
}

bool FindPlayer(int32_t id, PlayerEntry* found) {
  ListMutex::Lock lock(PlayerListMutex);
  for (const PlayerEntry* walk = playerListHead; walk; walk = walk->Next) {
    if (walk->Id == id) {
      if (found) *found = CopyOf(*walk);
      return true;
    }
  }
  return false;
}

void RemovePlayer(int32_t id) {
  ListMutex::Lock lock(PlayerListMutex);
  for (PlayerEntry** link = &playerListHead; *link; link = &(*link)->Next) {
    if ((*link)->Id == id) {
      PlayerEntry* removed = *link;
      *link = removed->Next;
      delete removed;
      return;
    }
  }
}

void ClearPlayerList() {
  for (;;) {
    int32_t first = 0;
    {
      ListMutex::Lock lock(PlayerListMutex);
      if (!playerListHead) return;
      first = playerListHead->Id;
    }
    RemovePlayer(first);
  }
}

size_t PlayerCount() {
  ListMutex::Lock lock(PlayerListMutex);
  size_t count = 0;
  for (const PlayerEntry* walk = playerListHead; walk; walk = walk->Next) ++count;
  return count;
}

std::vector<PlayerEntry> CopyPlayerList() {
  ListMutex::Lock lock(PlayerListMutex);
  std::vector<PlayerEntry> copies;
  for (const PlayerEntry* walk = playerListHead; walk; walk = walk->Next) copies.push_back(CopyOf(*walk));
  return copies;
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
