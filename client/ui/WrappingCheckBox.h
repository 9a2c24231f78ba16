#pragma once
// A check box whose text breaks at blanks onto further lines whenever its
// width is too small for one, so that none of it is cut. text() holds the
// lines as shown; WholeText() the text as given. Give it the height of the
// lines it needs at its smallest width. Window thread only.

#include <QCheckBox>

namespace quorvil {

class WrappingCheckBox : public QCheckBox {
public:
  WrappingCheckBox(const QString& text, QWidget* parent);
  const QString& WholeText() const { return whole_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void Wrap();
  const QString whole_;
};

}  // namespace quorvil
