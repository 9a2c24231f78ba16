#include "client/core/lobby/NameRequest.h"

#include "common/LobbyProtocol.h"
#include "common/StringRoutines.h"

namespace quorvil {
namespace {

// What the server's answer to a line of ours brings: one report answering
// the name asked for, one answering nothing, or no report about us at all.
enum class Answer { NoReport, Report, NameReport };

// The server takes an address whose numbers are both valid and neither 0 nor -1.
bool TakenDirectAddress(std::string_view rest) {
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  bool validIp = false, validPort = false;
  const int32_t ip = StrToInt(rest.substr(0, blank), &validIp);
  const int32_t port = StrToInt(rest.substr(blank + 1), &validPort);
  return validIp && validPort && ip != 0 && ip != -1 && port != 0 && port != -1;
}

Answer AnswerTo(std::string_view line, std::string* name) {
  const lobby::ClientRequest request = lobby::RecogniseClientLine(line);
  switch (request.command) {
    case lobby::ClientCommand::SetName:
      *name = ExtractQuoted(request.rest);
      return Answer::NameReport;
    case lobby::ClientCommand::SetType:
      return Answer::Report;
    case lobby::ClientCommand::SetDirectAddr:
      return TakenDirectAddress(request.rest) ? Answer::Report : Answer::NoReport;
    case lobby::ClientCommand::GetClientInfo:
      return request.rest == lobby::kAll ? Answer::Report : Answer::NoReport;
    default:
      return Answer::NoReport;
  }
}

}  // namespace

bool NameRequest::Post(std::string_view line, const std::function<bool(std::string_view)>& post) {
  std::string name;
  const Answer answer = AnswerTo(line, &name);
  MutexLock lock(mutex_);
  if (!post(line)) return false;
  if (answer == Answer::NameReport) awaited_.emplace_back(std::move(name));
  if (answer == Answer::Report) awaited_.emplace_back();
  return true;
}

void NameRequest::Forget() {
  MutexLock lock(mutex_);
  awaited_.clear();
}

NameRequest::Verdict NameRequest::Reported(std::string_view nameInForce, std::string* asked) {
  MutexLock lock(mutex_);
  if (awaited_.empty()) return Verdict::None;
  std::optional<std::string> answered = std::move(awaited_.front());
  awaited_.pop_front();
  if (!answered) return Verdict::None;
  const Verdict verdict = *answered == nameInForce ? Verdict::Granted : Verdict::Refused;
  if (asked) *asked = std::move(*answered);
  return verdict;
}

}  // namespace quorvil
