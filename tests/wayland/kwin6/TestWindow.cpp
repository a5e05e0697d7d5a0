// The KWin test bed's application window: plain green with a magenta square in its top-left
// corner (so that a screenshot finds it and a lens's picture shows which way up it is), and a
// line "press BUTTON X Y" on stdout for every press it receives.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>

namespace {

class TestWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(0, 200, 0));
        p.fillRect(QRect(0, 0, 40, 40), QColor(255, 0, 255));
    }
    void mousePressEvent(QMouseEvent* event) override {
        std::printf("press %d %.0f %.0f\n", int(event->button()), event->position().x(), event->position().y());
        std::fflush(stdout);
    }
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !announced_) {
            announced_ = true;
            std::printf("shown\n");
            std::fflush(stdout);
        }
    }

private:
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestWindow window;
    window.resize(400, 300);
    window.setTitle(QStringLiteral("Spotlumen test window"));
    window.show();
    return app.exec();
}
