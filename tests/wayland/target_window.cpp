// A Wayland client for the tests: one full-screen window of light grey with dark vertical
// stripes (8 pixels in every 32) and one blue band across it (rows 390 to 397), which prints
// every press it receives ("press BUTTON X Y") and turns the band red at the key B.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>

namespace {

class Target : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height()), QColor(0xc8, 0xc8, 0xc8));
        for (int x = 0; x < width(); x += 32) p.fillRect(x, 0, 8, height(), QColor(0x50, 0x50, 0x50));
        p.fillRect(0, 390, width(), 8, red_ ? QColor(0xe0, 0x20, 0x20) : QColor(0x30, 0x60, 0xd0));
    }
    void mousePressEvent(QMouseEvent* e) override {
        std::printf("press %d %d %d\n", int(e->button()), int(e->position().x()), int(e->position().y()));
        std::fflush(stdout);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_B) return;
        red_ = true;
        update();
    }
    void exposeEvent(QExposeEvent* e) override {
        QRasterWindow::exposeEvent(e);
        if (isExposed() && !told_) {
            told_ = true;
            std::printf("shown\n");
            std::fflush(stdout);
        }
    }

private:
    bool told_ = false;
    bool red_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    Target window;
    window.setTitle(QStringLiteral("spotlumen-target"));
    window.showFullScreen();
    return app.exec();
}
