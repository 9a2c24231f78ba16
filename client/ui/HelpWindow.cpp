/*
 * Loads a Markdown file into a text browser once and moves to a heading on request. OpenHelp finds
 * or creates the owner's window, then ShowSection brings it to the front and scrolls to the
 * heading; a link clicked in the text comes back to ShowSection through FollowLink. Headings and
 * link fragments are compared in the form that Anchor gives them, so both can be passed to the
 * same method.
 */
#include "client/ui/HelpWindow.h"

#include "client/ui/UserGuide.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace quorvil {
namespace {

// A heading as a link inside the guide names it: "#settings" for "Settings",
// "#playing-a-game" for "Playing a game".
QString Anchor(const QString& heading) {
  // Other characters are dropped: "What's new?" becomes "whats-new".
  QString anchor;
  for (const QChar c : heading.toLower()) {
    if (c.isLetterOrNumber()) {
      anchor += c;
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('-')) {
      anchor += QLatin1Char('-');
    }
  }
  return anchor;
}

// Anchor leaves its own result unchanged, so heading may be a title or a link's fragment. The
// first match wins; an invalid block means there is none.
QTextBlock FindHeading(const QTextDocument& document, const QString& heading) {
  const QString anchor = Anchor(heading);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() > 0 && Anchor(block.text()) == anchor) return block;
  }
  return {};
}

QString GuideText(const std::filesystem::path& guide, const std::filesystem::path& lookedIn) {
  QFile file(QString::fromStdString(guide.string()));
  if (!guide.empty() && file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
  return QStringLiteral("# The user guide is missing\n\nIt should be the file `%1` in `%2`.\n")
      .arg(QString::fromLatin1(kUserGuideFileName.data(), static_cast<qsizetype>(kUserGuideFileName.size())),
           QString::fromStdString(lookedIn.string()));
}

}  // namespace

HelpWindow::HelpWindow(QWidget* owner, const std::filesystem::path& guide, const std::filesystem::path& lookedIn)
    : QMainWindow(owner, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QString::fromLatin1(kHelpWindowTitle));
  browser_->setAccessibleName(QStringLiteral("User guide"));
  browser_->setOpenLinks(false);  // links inside the guide only; nothing is fetched
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::FollowLink);
  browser_->setMarkdown(GuideText(guide, lookedIn));
  browser_->document()->setDocumentMargin(browser_->fontMetrics().averageCharWidth() * 2);
  setCentralWidget(browser_);
  // Lines of a comfortable length, and most of a section at once.
  const QFontMetrics metrics = browser_->fontMetrics();
  resize(metrics.averageCharWidth() * 84, metrics.lineSpacing() * 36);
}

void HelpWindow::ShowSection(const QString& heading) {
  // A window that is already shown stays where the user has put it.
  if (isHidden() && parentWidget()) {
    // Over its owner, but whole on the owner's screen.
    QRect place = rect();
    place.moveCenter(parentWidget()->window()->frameGeometry().center());
    if (const QScreen* screen = parentWidget()->screen()) {
      const QRect room = screen->availableGeometry();
      // Right and bottom come first, left and top last, so that a window larger than the screen
      // keeps its top left corner in view: 1500 pixels wide in a room from 0 to 1365, it moves to
      // left -134 and then back to 0.
      place.moveRight(std::min(place.right(), room.right()));
      place.moveBottom(std::min(place.bottom(), room.bottom()));
      place.moveLeft(std::max(place.left(), room.left()));
      place.moveTop(std::max(place.top(), room.top()));
    }
    move(place.topLeft());
  }
  show();
  raise();
  activateWindow();
  // A new cursor stands at position 0, so a heading that is not found shows the top.
  QTextCursor cursor(browser_->document());
  if (const QTextBlock block = FindHeading(*browser_->document(), heading); block.isValid()) {
    cursor.setPosition(block.position());
  }
  browser_->setTextCursor(cursor);
  // The heading at the top, once the text is laid out at the window's width.
  QTimer::singleShot(0, browser_, [browser = browser_, position = cursor.position()] {
    const QTextBlock block = browser->document()->findBlock(position);
    const QRectF place = browser->document()->documentLayout()->blockBoundingRect(block);
    browser->verticalScrollBar()->setValue(static_cast<int>(place.top()));
  });
}

void HelpWindow::FollowLink(const QUrl& link) {
  // Takes "#settings" but ignores a link with a scheme or a file name.
  if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) ShowSection(link.fragment());
}

void OpenHelp(QWidget* owner, ItemId command) {
  // Closing the window only hides it, so the next command finds it again by the name set in the
  // constructor.
  auto* window = owner->findChild<HelpWindow*>(QStringLiteral("HelpWindow"), Qt::FindDirectChildrenOnly);
  if (!window) {
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    window = new HelpWindow(owner, FindUserGuide(program), DocumentationFolder(program));
  }
  const std::string_view section = HelpSection(command);
  window->ShowSection(QString::fromLatin1(section.data(), static_cast<qsizetype>(section.size())));
}

}  // namespace quorvil
