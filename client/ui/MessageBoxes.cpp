#include "client/ui/MessageBoxes.h"

#include "client/ui/Text.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace quorvil {
namespace {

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

// Makes and shows the box; onAnswer runs on the window thread once, when it
// is answered or closed, or when it goes with its owner.
QMessageBox* MakeBox(const MessageBoxRequest& request, const DialogFinder& mainDialog,
                     std::function<void(BoxAnswer)> onAnswer) {
  QWidget* owner = request.owner == BoxOwner::MainDialog && mainDialog ? mainDialog() : nullptr;
  const QString text = WithLineBreaks(ToQString(request.text));
  // A box without a caption of its own gets the window system's default one.
  QString title = request.title.empty() ? QStringLiteral("Error") : ToQString(request.title);
  auto buttons = request.buttons == BoxButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
  auto* box = new QMessageBox(ToQtIcon(request.icon), title, text, buttons, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // A box is moved and closed, nothing more: no minimise or maximise, and
  // the size its text needs (without an owner Qt leaves it resizable, and
  // window managers then offer to maximise it).
  box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint);
  box->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
  auto answer = std::make_shared<std::function<void(BoxAnswer)>>(std::move(onAnswer));
  const auto once = [answer](BoxAnswer given) {
    if (*answer) std::exchange(*answer, nullptr)(given);
  };
  QObject::connect(box, &QMessageBox::finished, box, [once](int result) { once(FromQtButton(result)); });
  QObject::connect(box, &QObject::destroyed, [once] { once(BoxAnswer::None); });
  box->show();
  box->setFixedSize(box->size());
  if (request.icon == BoxIcon::Question) {
    // A question waits for the user, who may be looking elsewhere: it comes
    // to the front, and the main window asks for attention as programs do.
    box->raise();
    QWidget* dialog = mainDialog ? mainDialog() : nullptr;
    if (dialog && !dialog->window()->isActiveWindow()) QApplication::alert(dialog->window());
  }
  return box;
}

}  // namespace

WindowHandle OpenMessageBox(WindowTable& windows, const MessageBoxRequest& request, DialogFinder mainDialog) {
  return windows.Open([&windows, request, mainDialog = std::move(mainDialog)](WindowHandle self) -> WindowTable::Closer {
    QPointer<QMessageBox> box = MakeBox(request, mainDialog, [&windows, self](BoxAnswer answer) {
      windows.Ended(self, static_cast<int>(answer));
    });
    return [box] {
      if (box) box->done(-1);  // a close of its own: the answer is None
    };
  });
}

BoxAnswer ShowMessageBoxFor(WindowCalls& calls, WindowTable& windows, const MessageBoxRequest& request,
                            const DialogFinder& mainDialog) {
  if (calls.IsWindowThread()) {
    // The window thread's own box: a loop of its own until it is answered,
    // so that the thread goes on only then, and other windows keep working.
    BoxAnswer answer = BoxAnswer::None;
    QEventLoop loop;
    MakeBox(request, mainDialog, [&answer, &loop](BoxAnswer given) {
      answer = given;
      loop.quit();
    });
    loop.exec();
    return answer;
  }
  int result = WindowTable::kClosedByLoop;
  const WindowHandle box = OpenMessageBox(windows, request, mainDialog);
  if (box == kNoWindow) return BoxAnswer::None;
  if (windows.WaitForEnd(box, &result) != WindowTable::Wait::Ended) {
    windows.Close(box);  // the asking thread is being stopped: its question goes
    windows.Forget(box);
    return BoxAnswer::None;
  }
  return result < 0 ? BoxAnswer::None : static_cast<BoxAnswer>(result);
}

}  // namespace quorvil
