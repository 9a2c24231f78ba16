/*
 * Builds a modal yes/no box from the running games' peers and keeps a shared pointer to it while
 * it is open.
 */
#include "client/ui/QuitQuestion.h"

#include "client/core/process/RunningGames.h"

#include <QMessageBox>
#include <QPointer>

namespace quorvil {
namespace {

QPointer<QMessageBox> openQuestion;  // window thread

}  // namespace

bool AskQuitWhileGamesRun(QWidget* owner) {
  if (openQuestion) return false;
  const std::string text = QuitQuestionText(RunningGamePeers());
  if (text.empty()) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Quit Quorvil Client"), QString::fromLatin1(text),
                  QMessageBox::Yes | QMessageBox::No, owner);
  box.setDefaultButton(QMessageBox::No);
  // exec() runs a nested event loop, so a second ask or a dismissal can arrive before it returns.
  openQuestion = &box;
  const int answer = box.exec();
  openQuestion = nullptr;
  return answer == QMessageBox::Yes;
}

void DismissQuitQuestion() {
  if (openQuestion) openQuestion->done(QMessageBox::No);
}

}  // namespace quorvil
