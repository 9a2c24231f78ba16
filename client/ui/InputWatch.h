#pragma once
// Tells the client's presence (client/core/lobby/OwnPresence.h) of the user's
// input in any of the client's windows, and looks now and then whether the
// user has gone quiet for long enough to be away. Window thread only.

#include <QObject>
#include <QTimer>

namespace quorvil {

class InputWatch : public QObject {
public:
  explicit InputWatch(QObject* parent);
  ~InputWatch() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QTimer check_;
};

}  // namespace quorvil
