// Writes a picture of an X window, or of the whole screen, as a PNG: the tests that drive a
// program in Xvfb keep what the screen showed, to read its texts and for the person looking.
// Usage: x_shot OUT.png [WINDOW-ID] [SCALE]   (DISPLAY names the server)
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: x_shot OUT.png [WINDOW-ID] [SCALE]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "x_shot: no screen\n");
        return 1;
    }
    const WId window = argc > 2 ? static_cast<WId>(std::strtoull(argv[2], nullptr, 0)) : 0;
    QImage image = screen->grabWindow(window).toImage();
    if (image.isNull()) {
        std::fprintf(stderr, "x_shot: nothing grabbed of window %s\n", argc > 2 ? argv[2] : "0");
        return 1;
    }
    const int scale = argc > 3 ? std::atoi(argv[3]) : 1;
    if (scale > 1 && scale <= 8)
        image = image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "x_shot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
