// The start-up bench's yardstick: the least a Qt Widgets program does to put a
// window on screen. It has the client's opening size and one line of text, so that
// its first frame fills as many pixels and loads the fonts as any real window does.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("minimalWindow"));
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.resize(1160, 760);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A minimal Qt Widgets window"), &window), 0, Qt::AlignCenter);
    window.show();
    return app.exec();
}
