// Saves a picture of the X screen, cut to what differs from the screen's
// background (the windows on it), as a PNG; or, given an X window id
// (decimal or 0x hex, as xdotool and xwininfo print it), of that window
// alone. Used by tools/screenshot.sh and the window tests.
// Usage: QuorvilGrabScreen OUTPUT.png [WINDOW]

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [WINDOW]\n", argv[0]);
    return 2;
  }
  WId window = 0;
  if (argc == 3) {
    bool ok = false;
    window = static_cast<WId>(QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0));
    if (!ok || window == 0) {
      std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[2]);
      return 2;
    }
  }
  QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: nothing to grab\n", argv[0]);
    return 1;
  }
  if (window == 0) {
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    QRect used;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != background) used |= QRect(x, y, 1, 1);
      }
    }
    if (!used.isEmpty() && !qEnvironmentVariableIsSet("QUORVIL_GRAB_WHOLE")) image = image.copy(used);
  }
  return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
