/*
 * Joins a read-only conversation view and an input line into one widget. Typed text leaves through
 * the say_ callback on Enter and is not added to the view here; lines reach the view through
 * AppendLine. ShowState decides whether the input can be used, and the constructor calls it last,
 * so the input starts disabled.
 */
#include "client/ui/ChatPane.h"

#include "client/core/lobby/LobbyChat.h"
#include "client/ui/Text.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvil {
namespace {

// What the pane says while the server's answer is not known, or is no.
constexpr const char* kWaitingText = "Chat starts once the server has answered.";
constexpr const char* kNotAvailableText = "Chat is not available on this server.";
// Room for "SAY TO <id> " and the quotes in a line of 253 characters.
constexpr int kMaxTyped = 230;

}  // namespace

ChatPane::ChatPane(QWidget* parent, std::function<void(const std::string&)> say)
    : QWidget(parent), say_(std::move(say)) {
  setObjectName(QStringLiteral("ChatPane"));
  conversation_ = new QPlainTextEdit(this);
  conversation_->setObjectName(QStringLiteral("ChatConversation"));
  conversation_->setAccessibleName(QStringLiteral("Chat conversation"));
  conversation_->setReadOnly(true);
  // Beyond this count Qt drops the oldest lines, so a long session does not grow without end.
  conversation_->setMaximumBlockCount(kChatLinesKept);
  conversation_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("ChatInput"));
  input_->setAccessibleName(QStringLiteral("Chat input"));
  input_->setMaxLength(kMaxTyped);
  input_->setPlaceholderText(QStringLiteral("Say something; @Name to one player"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 6);
  layout->setSpacing(3);
  layout->addWidget(conversation_, 1);
  layout->addWidget(input_);
  // The text is copied before the field is cleared. An empty line goes to say_ as well.
  connect(input_, &QLineEdit::returnPressed, this, [this] {
    const std::string typed = FromQString(input_->text());
    input_->clear();
    if (say_) say_(typed);
  });
  ShowState(MainDialogPort::ChatState::NotYet);
}

QSize ChatPane::sizeHint() const { return {QWidget::sizeHint().width(), kFirstHeight}; }

QSize ChatPane::minimumSizeHint() const { return {QWidget::minimumSizeHint().width(), kFirstHeight / 2}; }

void ChatPane::AppendLine(const std::string& latin1, bool attention) {
  QScrollBar* bar = conversation_->verticalScrollBar();
  // Asked before the append, which can move the maximum: the view follows new lines only when it
  // was at the end, so a user who has scrolled up to read is not pulled down.
  const bool atEnd = bar->value() == bar->maximum();
  const QString text = QString::fromStdU16String(VisibleText(latin1));
  conversation_->appendPlainText(attention ? QStringLiteral("\u00bb ") + text : text);
  if (atEnd) bar->setValue(bar->maximum());
  if (attention && !window()->isActiveWindow()) QApplication::alert(window());
}

void ChatPane::ShowState(MainDialogPort::ChatState state) {
  const bool available = state == MainDialogPort::ChatState::Available;
  input_->setEnabled(available);
  // The refusal also goes into the conversation, one line for each call with this state; waiting
  // changes only the placeholder.
  if (state == MainDialogPort::ChatState::NotAvailable) {
    input_->setPlaceholderText(QString::fromLatin1(kNotAvailableText));
    conversation_->appendPlainText(QString::fromLatin1(kNotAvailableText));
  } else if (!available) {
    input_->setPlaceholderText(QString::fromLatin1(kWaitingText));
  } else {
    input_->setPlaceholderText(QStringLiteral("Say something; @Name to one player"));
  }
}

}  // namespace quorvil
