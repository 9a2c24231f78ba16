#include "client/ui/MessageBoxes.h"

#include "client/ui/Text.h"
#include "client/ui/WindowThread.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <vector>

namespace quorvil {
namespace {

std::vector<QPointer<QMessageBox>>& OpenBoxes() {  // window thread only
  static auto* boxes = new std::vector<QPointer<QMessageBox>>;
  return *boxes;
}

QMessageBox::Icon ToQtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

BoxAnswer FromQtButton(int button) {
  switch (button) {
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    default: return BoxAnswer::None;
  }
}

// Makes and shows the box; onAnswer runs on the window thread once it closes.
QMessageBox* OpenBox(const MessageBoxRequest& request, const DialogFinder& mainDialog,
                     std::function<void(BoxAnswer)> onAnswer) {
  QWidget* owner = request.owner == BoxOwner::MainDialog && mainDialog ? mainDialog() : nullptr;
  QString text = ToQString(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // A box without a caption of its own gets the window system's default one.
  QString title = request.title.empty() ? QStringLiteral("Error") : ToQString(request.title);
  auto buttons = request.buttons == BoxButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
  auto* box = new QMessageBox(ToQtIcon(request.icon), title, text, buttons, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
  QObject::connect(box, &QMessageBox::finished, box, [onAnswer = std::move(onAnswer)](int result) {
    onAnswer(FromQtButton(result));
  });
  OpenBoxes().push_back(box);
  box->show();
  return box;
}

}  // namespace

BoxAnswer ShowMessageBoxFor(const MessageBoxRequest& request, const DialogFinder& mainDialog) {
  WindowThread* windowThread = WindowThread::Instance();
  if (!windowThread || windowThread->IsClosed()) return BoxAnswer::None;

  if (windowThread->IsWindowThread()) {
    // The window thread's own box: a loop of its own until it is answered,
    // so that the thread goes on only then, and other windows keep working.
    BoxAnswer answer = BoxAnswer::None;
    QEventLoop loop;
    QPointer<QMessageBox> box = OpenBox(request, mainDialog, [&answer, &loop](BoxAnswer given) {
      answer = given;
      loop.quit();
    });
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (box) box->disconnect();
    return answer;
  }

  auto answer = std::make_shared<BoxAnswer>(BoxAnswer::None);
  bool answered = windowThread->CallAndWait([&request, &mainDialog, answer](std::shared_ptr<WindowThread::Completion> done) {
    OpenBox(request, mainDialog, [answer, done](BoxAnswer given) {
      *answer = given;
      done->Complete();
    });
  });
  return answered ? *answer : BoxAnswer::None;
}

void CloseAllMessageBoxes() {
  for (auto& box : OpenBoxes()) {
    if (box) box->close();
  }
  OpenBoxes().clear();
}

}  // namespace quorvil
