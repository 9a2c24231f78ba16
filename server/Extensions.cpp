/*
 * Routes extension lines to their handlers and keeps them from clients that have not asked for
 * them. A GET FEATURES line sets the client's WantsExtensions flag and is answered with the
 * feature words; after that, kCommands is searched for a prefix that the line starts with, and the
 * remainder goes to that handler. Lines that match nothing, or come before the request, are left
 * to the caller.
 */
#include "server/Extensions.h"

#include "common/ChatProtocol.h"
#include "common/ExtensionProtocol.h"
#include "common/LineTransport.h"
#include "common/ReachProtocol.h"
#include "server/Chat.h"
#include "server/DirectCheck.h"
#include "server/LanAddress.h"
#include "server/ServerLog.h"

#include <array>

namespace quorvil::server {
namespace {

// Each extension's word, as docs/protocol-extensions.md names it.
constexpr std::array kFeatureWords{lobby::kChatWord, lobby::kPresenceWord, lobby::kDirectCheckWord,
                                      lobby::kLanAddrWord};

using ExtensionHandler = void (*)(ClientRegistry&, ClientSlot&, std::string_view rest);
struct ExtensionCommand {
  std::string_view prefix;  // the line starts with it; the rest goes to the handler
  ExtensionHandler handler;
};
// The extension lines a client may send once it has asked for features.
constexpr std::array kCommands{
    ExtensionCommand{lobby::kSayPrefix, SayFromClient},
    ExtensionCommand{lobby::kSetStatusPrefix, SetStatus},
    ExtensionCommand{lobby::kSetLanAddrPrefix, SetLanAddress},
    ExtensionCommand{lobby::kCheckDirectAddr, CheckDirectAddress},
};

void AnswerFeatures(ClientRegistry& registry, ClientSlot& slot) {
  DebugLine("  - Get features from ", slot.Name);
  MutexLock lock(registry.Mutex());
  // Flag and answer share one lock hold, so no extension line broadcast under the lock is queued
  // ahead of the answer.
  slot.WantsExtensions = true;
  slot.Out.Queue(lobby::FeaturesLine(FeatureWords()));
}

}  // namespace

std::span<const std::string_view> FeatureWords() { return kFeatureWords; }

bool ActOnExtensionLine(ClientRegistry& registry, ClientSlot& slot, std::string_view line) {
  if (line == lobby::kGetFeatures) {
    AnswerFeatures(registry, slot);
    return true;
  }
  {
    // Held just for the flag: SetLanAddress, for one, takes the same lock itself.
    MutexLock lock(registry.Mutex());
    if (!slot.WantsExtensions) return false;
  }
  for (const auto& command : kCommands) {
    if (line.substr(0, command.prefix.size()) == command.prefix) {
      command.handler(registry, slot, line.substr(command.prefix.size()));
      return true;
    }
  }
  return false;
}

void AppendExtensionInfo(std::string& framed, const ClientSlot& player) {
  AppendStatusLine(framed, player);
  AppendLanAddress(framed, player);
}

}  // namespace quorvil::server
