#pragma once
// The main frame window: title, icon, menu, and the client area that holds
// the main dialog and lays it out on every resize. Closing it (its close
// button, "E~xit", "~Quit", a close posted by any thread) stores the window
// position and ends the window thread's loop. Window thread only.

#include <QMainWindow>

#include <memory>

namespace quorvil {

class MainDialog;
class QtLayoutSurface;

constexpr const char* kSettingsApplication = "QuorvilClient";
constexpr const char* kWindowPositionKey = "Main_Window_Presentation_Parameters";

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  MainWindow();
  ~MainWindow() override;

  MainDialog* Dialog() const { return dialog_; }
  // The menu commands, whatever their source.
  void Command(int id);
  // A close that is queued, not carried out at once (WM_CLOSE posted).
  void PostClose();

  void RestoreWindowPos();
  void StoreWindowPos();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildMenu();
  QWidget* client_ = nullptr;
  MainDialog* dialog_ = nullptr;
  std::unique_ptr<QtLayoutSurface> surface_;
};

}  // namespace quorvil
