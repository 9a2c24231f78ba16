#pragma once
// The help window: the user guide, read from its file and shown as the
// formatted text its Markdown describes. One per owner, kept until the owner
// goes; the Help items open it at a section of their own. It reads only a
// local file and follows only links inside the guide, so it opens without
// the network. Window thread only.

#include "client/core/window/DialogIds.h"

#include <QMainWindow>

#include <filesystem>

class QTextBrowser;
class QUrl;

namespace quorvil {

constexpr const char* kHelpWindowTitle = "Quorvil Client Help";

class HelpWindow : public QMainWindow {  // a frame of its own, as screen readers name it
  Q_OBJECT

public:
  // guide: the guide's file (empty or missing: the window says where it was looked for).
  HelpWindow(QWidget* owner, const std::filesystem::path& guide, const std::filesystem::path& lookedIn);

  // Shows the window, in front, at the section; an empty one is the top.
  void ShowSection(const QString& heading);

private:
  void FollowLink(const QUrl& link);
  QTextBrowser* browser_;
};

// Opens owner's help window at the section that the Help command stands for.
void OpenHelp(QWidget* owner, ItemId command);

}  // namespace quorvil
