// A plain Wayland client for the GNOME end-to-end tests: a full-screen window of one colour on the
// first monitor that prints every press it gets ("press BUTTON X Y", in its own coordinates),
// every key ("key QTKEY") and "shown" once it is on screen, so that a test can tell whether a
// click or a key reached an application.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstdio>

namespace {

class Window : public QWidget {
public:
    explicit Window(QColor colour) : colour_(colour) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
        // Marks for the lens: a magenta square of 20 × 20 around (400, 300), a green one around
        // (900, 500).
        painter.fillRect(390, 290, 20, 20, QColor(230, 0, 230));
        painter.fillRect(890, 490, 20, 20, QColor(0, 160, 0));
        if (!shown_) {
            shown_ = true;
            std::printf("shown %d %d\n", width(), height());
            std::fflush(stdout);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        const int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 3 : 2;
        std::printf("press %d %.0f %.0f\n", button, event->position().x(), event->position().y());
        std::fflush(stdout);
    }

    void keyPressEvent(QKeyEvent* event) override {
        std::printf("key %d\n", event->key());
        std::fflush(stdout);
    }

private:
    QColor colour_;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QApplication app(argc, argv);
    Window window(QColor(argc > 1 ? argv[1] : "#4060a0"));
    window.setWindowTitle(QStringLiteral("spotlumen-test-window"));
    window.showFullScreen();
    return app.exec();
}
