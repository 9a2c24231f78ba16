#include "client/ui/PmThread.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/process/CommandLine.h"
#include "client/core/process/ForeignCode.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/window/WindowTable.h"
#include "client/games/GameThreads.h"
#include "client/ui/CloseSignals.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MainWindowLayout.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/QuitQuestion.h"
#include "client/ui/WindowThread.h"
#include "common/Log.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace quorvil {

PmThread::PmThread(QtMainDialogPort& port, WindowThread& windowThread, WindowTable& windows)
    : port_(port), windowThread_(windowThread), windows_(windows) {}
PmThread::~PmThread() = default;

void PmThread::StartPmThread(const DialogCommands& commands) { BuildAndShow(commands); }

void PmThread::RunLoop() {
  // Only our own quit ends it: a quit from elsewhere (the session manager's
  // end) would leave the shutdown's last steps unrun.
  while (!quitPosted_) QApplication::exec();
}

void PmThread::PostQuit() {
  quitPosted_ = true;
  // Queued, so that the loop ends once the step that asks for it has returned.
  QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

void PmThread::WhenPmThreadEnded(Work then) {
  if (dialogEnded_) {
    Post(std::move(then));
  } else {
    whenEnded_ = std::move(then);
  }
}

void PmThread::Post(Work work) { windowThread_.Post(std::move(work)); }

void PmThread::PostAfter(std::chrono::milliseconds delay, Work work) {
  QTimer::singleShot(delay, &timers_, std::move(work));
}

void PmThread::BuildAndShow(const DialogCommands& commands) {
  if (started_ || dialogEnded_) return;
  AttachThreadToPm();
  // Created hidden, sized to the dialog template.
  frame_ = std::make_unique<MainWindow>(&port_, commands, [this] { DialogEnded(); });
  port_.Attach(
      frame_->Dialog(),
      [this] {
        if (frame_) frame_->PostClose();
      },
      frame_->Chat());
  frame_->SetCloseQuestion([this] { return AskQuitWhileGamesRun(frame_.get()); });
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
  if (closeRequested_) frame_->PostClose(CloseQuestion::Skip);
}

void PmThread::RequestClose() {
  if (dialogEnded_) return;
  if (started_ && frame_) {
    DismissQuitQuestion();
    frame_->PostClose(CloseQuestion::Skip);
  } else {
    closeRequested_ = true;
  }
}

void PmThread::DialogEnded() {
  if (dialogEnded_) return;
  dialogEnded_ = true;
  if (started_) {
    ShuttingDown.Set();
    PmThreadReady.Clear();
  }
  port_.Detach();  // from here on, calls on the main dialog do nothing
  if (started_) {
    DetachThreadFromPm();
    PmThreadId = kNoThread;
  }
  if (whenEnded_) Post(std::exchange(whenEnded_, nullptr));
}

void PmThread::FinishLoop() {
  if (finished_) return;
  finished_ = true;
  windowThread_.Close();  // from here on, calls return at once
  windows_.CloseAll();
  DialogEnded();
  frame_.reset();
}

void EndHereIfGameThreadsRemain(int exitCode) {
  if (ForeignCodeThreads() == 0 && GameThreads::LeftToTheProcess() == 0) return;
  // What was registered with at_quick_exit runs (the memory report).
  WriteLine("Ending with " + std::to_string(ForeignCodeThreads()) + " game module thread(s) still running");
  std::fflush(stdout);
  std::quick_exit(exitCode);
}

int RunWindowedClient(int argc, char** argv, const MainRoutine& mainRoutine) {
  QApplication app(argc, argv);
  // Qt has taken its own arguments out of argv; the rest should be ours.
  const std::string ignored = IgnoredArgumentsText(argc, argv);
  if (!ignored.empty()) std::fputs(ignored.c_str(), stderr);
  QApplication::setApplicationName(QStringLiteral("QuorvilClient"));
  QApplication::setQuitOnLastWindowClosed(false);  // the loop ends on WM_QUIT only

  // Every thread that may call these has been joined before they go.
  WindowThread windowThread;
  WindowTable windows(windowThread);
  QtMainDialogPort port(windowThread, windows);
  PmThread pmThread(port, windowThread, windows);
  InstallCloseSignals([&pmThread] { pmThread.RequestClose(); });
  QObject::connect(&app, &QGuiApplication::saveStateRequest, &app, [&pmThread](QSessionManager&) {
    if (pmThread.Frame()) pmThread.Frame()->StoreWindowPos();
  });

  const int exitCode = mainRoutine(pmThread, port);
  pmThread.FinishLoop();
  EndHereIfGameThreadsRemain(exitCode);
  return exitCode;
}

}  // namespace quorvil
