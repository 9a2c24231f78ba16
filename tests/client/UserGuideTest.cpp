/*
 * Checks where the client looks for its user guide and how the help window shows it. The folder
 * test builds an install tree under a temporary prefix, and the build tree test asks the same
 * lookup about the real build. The window tests open the guide's source directly, so they do not
 * depend on the lookup. They drive the window by section or by link and judge the result by the
 * text block at the cursor.
 */
#include "client/ui/HelpWindow.h"
#include "client/ui/UserGuide.h"

#include "tests/client/QtTestApplication.h"

#include <QFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvil {
namespace {

namespace fs = std::filesystem;

class UserGuideFolder : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvil-guide-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(UserGuideFolder, FoundInTheDocumentationFolderBelowTheProgramsPrefix) {
  const fs::path folder = root / "share" / "doc" / "quorvil-client";
  // Asked before anything exists below share: the folder is worked out from the program's path
  // alone.
  EXPECT_EQ(DocumentationFolder(root / "bin"), folder);
  struct Case { const char* what; fs::path made; bool asFolder; bool found; };
  const Case cases[] = {
      {"installed", folder / "user-guide.md", false, true},
      {"not installed", {}, false, false},
      {"beside the program instead", root / "bin" / "user-guide.md", false, false},
      {"a folder of that name", folder / "user-guide.md", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before has made, or "not installed" would still find the first guide.
    fs::remove_all(root / "share");
    fs::remove(root / "bin" / "user-guide.md");
    if (!c.made.empty()) {
      // For the last case the guide's own name becomes a folder, which must not count as found.
      // Otherwise only the folders above the file are made.
      fs::create_directories(c.asFolder ? c.made : c.made.parent_path());
      if (!c.asFolder) std::ofstream(c.made) << "# Guide\n";
    }
    EXPECT_EQ(FindUserGuide(root / "bin"), c.found ? folder / "user-guide.md" : fs::path());
  }
}

TEST(UserGuideTest, TheBuildTreeHasTheGuideWhereTheProgramLooks) {
  const fs::path guide = FindUserGuide(QUORVIL_CLIENT_FOLDER);
  ASSERT_FALSE(guide.empty()) << "looked in " << DocumentationFolder(QUORVIL_CLIENT_FOLDER);
  // The whole text is compared, so an outdated copy in the build tree fails.
  std::ifstream copy(guide), source(QUORVIL_USER_GUIDE_SOURCE);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}),
            std::string(std::istreambuf_iterator<char>(source), {}));
  EXPECT_TRUE(fs::is_regular_file(DocumentationFolder(QUORVIL_CLIENT_FOLDER) / "README.md"))
      << "the About box names the README beside the guide";
}

// The window as a player meets it, on the guide that ships.
class HelpWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::TestApplication();
    owner = std::make_unique<QWidget>();
    window = new HelpWindow(owner.get(), QUORVIL_USER_GUIDE_SOURCE, "/nowhere");
    browser = window->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
  }
  QString BlockAtCursor() const { return browser->textCursor().block().text(); }
  // Ordinary text has heading level 0.
  bool CursorOnHeading() const { return browser->textCursor().block().blockFormat().headingLevel() > 0; }
  std::unique_ptr<QWidget> owner;
  HelpWindow* window = nullptr;
  QTextBrowser* browser = nullptr;
};

TEST_F(HelpWindowTest, EachHelpItemOpensTheGuideAtAHeadingOfItsOwn) {
  struct Case { ItemId command; QString heading; };
  const Case cases[] = {
      {kHelpIndexCommand, "Quorvil Client user guide"},
      {kGeneralHelpCommand, "Playing a game"},
      {kUsingHelpCommand, "Using this help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading.toStdString());
    const std::string_view section = HelpSection(c.command);
    // A string_view need not end in a zero byte, so its size goes along.
    window->ShowSection(QString::fromLatin1(section.data(), static_cast<qsizetype>(section.size())));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(BlockAtCursor(), c.heading);
    EXPECT_TRUE(CursorOnHeading());
  }
}

TEST_F(HelpWindowTest, EveryLinkInTheGuideLeadsToOneOfItsHeadings) {
  // An empty section opens the guide at its top.
  window->ShowSection({});
  int links = 0;
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QString href = it.fragment().charFormat().anchorHref();
      if (href.isEmpty()) continue;
      SCOPED_TRACE(href.toStdString());
      ++links;
      // Back to the top before each click, so that a link leading nowhere leaves the cursor on the
      // title. The title is a heading itself and would pass the first check, hence the second one.
      window->ShowSection({});
      // Raising the signal by hand runs the window's handler as a click would, without having to
      // find the link on the screen.
      emit browser->anchorClicked(QUrl(href));
      EXPECT_TRUE(CursorOnHeading()) << "at " << BlockAtCursor().toStdString();
      EXPECT_NE(BlockAtCursor(), "Quorvil Client user guide");
    }
  }
  EXPECT_GE(links, 6) << "the contents link every section";
}

TEST(HelpWindowMissingGuideTest, SaysWhereItLooked) {
  testing::TestApplication();
  QWidget owner;
  // The empty path is what FindUserGuide gives when there is no guide. The window then has to name
  // both the file and the folder.
  HelpWindow window(&owner, {}, "/opt/quorvil/share/doc/quorvil-client");
  window.ShowSection({});
  const QString text = window.findChild<QTextBrowser*>()->toPlainText();
  EXPECT_TRUE(text.contains("user-guide.md")) << text.toStdString();
  EXPECT_TRUE(text.contains("/opt/quorvil/share/doc/quorvil-client")) << text.toStdString();
}

}  // namespace
}  // namespace quorvil
