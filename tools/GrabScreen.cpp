// Saves a picture of the X screen, cut to what differs from the screen's
// background (the windows on it), as a PNG. Used by tools/screenshot.sh.
// Usage: QuorvilGrabScreen OUTPUT.png

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  QRect used;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != background) used |= QRect(x, y, 1, 1);
    }
  }
  if (!used.isEmpty() && !qEnvironmentVariableIsSet("QUORVIL_GRAB_WHOLE")) image = image.copy(used);
  return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
