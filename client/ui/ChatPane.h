#pragma once
// The lobby chat below the main dialog: the conversation above, plain text
// only and its last lines kept, and the input line below, where Enter says
// what was typed. Window thread only.

#include "client/core/window/MainDialogPort.h"

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace quorvil {

class ChatPane : public QWidget {
  Q_OBJECT

public:
  // say: what the user typed (Latin-1), on Enter.
  ChatPane(QWidget* parent, std::function<void(const std::string&)> say);

  // A line from the lobby; attention: the window asks for the user's eyes,
  // and the line is marked.
  void AppendLine(const std::string& latin1, bool attention);
  void ShowState(MainDialogPort::ChatState state);

  // Its height at the window's first size, below the dialog's own.
  static constexpr int kFirstHeight = 190;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

private:
  QPlainTextEdit* conversation_;
  QLineEdit* input_;
  std::function<void(const std::string&)> say_;
};

}  // namespace quorvil
