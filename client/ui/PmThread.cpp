#include "client/ui/PmThread.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/PmAttachment.h"
#include "client/ui/CloseSignals.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MainWindowLayout.h"
#include "client/ui/MessageBoxes.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"

#include <QApplication>
#include <QScreen>

#include <thread>

namespace quorvil {

PmThread::PmThread(QtMainDialogPort& port) : port_(port) {}
PmThread::~PmThread() = default;

void PmThread::StartPmThread() {
  WindowThread::Instance()->Post([this] { BuildAndShow(); });
}

void PmThread::PostQuit() {
  // By name, so that nothing of ours crosses threads inside Qt's queue.
  QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

void PmThread::WaitPmThreadEnded() { ended_.Wait(); }

void PmThread::BuildAndShow() {
  if (started_ || finished_) return;
  AttachThreadToPm();
  frame_ = std::make_unique<MainWindow>();  // created hidden, sized to the dialog template
  port_.Attach(frame_->Dialog(), [this] {
    if (frame_) frame_->PostClose();
  });
  frame_->RestoreWindowPos();

  // Keep the window on the screen: pulled inside the top and right edges.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const int screenWidth = screen->geometry().width(), screenHeight = screen->geometry().height();
    const QRect g = frame_->frameGeometry();
    const PmRect frame{g.x(), FlipY(g.y(), g.height(), screenHeight), g.width(), g.height()};
    const PmRect kept = KeepOnScreen(frame, screenWidth, screenHeight);
    if (!(kept == frame)) frame_->move(kept.x, FlipY(kept.y, kept.cy, screenHeight));
  }

  frame_->show();
  started_ = true;
  PmThreadReady.Set();
  if (closeRequested_) frame_->PostClose();
}

void PmThread::RequestClose() {
  if (finished_) return;
  if (started_ && frame_) {
    frame_->PostClose();
  } else {
    closeRequested_ = true;
  }
}

void PmThread::FinishLoop() {
  if (finished_) return;
  finished_ = true;
  WindowThread::Instance()->Close();  // from here on, calls return at once
  if (started_) {
    ShuttingDown.Set();
    PmThreadReady.Clear();
  }
  CloseAllMessageBoxes();
  port_.Detach();
  frame_.reset();
  if (started_) {
    DetachThreadFromPm();
    PmThreadId = kNoThread;
  }
  ended_.Post();
}

int RunWindowedClient(int argc, char** argv, ClientServices services) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QuorvilClient"));
  QApplication::setQuitOnLastWindowClosed(false);  // the loop ends on WM_QUIT only
  WindowThread::Create();

  static QtMainDialogPort* port = new QtMainDialogPort;  // other threads may call it until the process ends
  InstallMainDialogPort(port);
  PmThread pmThread(*port);
  services.window = &pmThread;
  InstallCloseSignals([&pmThread] { pmThread.RequestClose(); });
  QObject::connect(&app, &QGuiApplication::saveStateRequest, &app, [&pmThread](QSessionManager&) {
    if (pmThread.Frame()) pmThread.Frame()->StoreWindowPos();
  });

  int exitCode = 0;
  std::thread mainRoutine([&] {
    exitCode = RunClient(services);
    pmThread.PostQuit();  // a routine that ended early leaves the loop running
  });
  QApplication::exec();
  pmThread.FinishLoop();
  mainRoutine.join();
  return exitCode;
}

}  // namespace quorvil
