// The app in front for desktop tests: a text window with accessibility on, driven line by line
// on stdin. Replies are one line each on stdout; texts travel as base64 of UTF-8. With
// --top-level the text editor is the window itself, without the password field.
//
//   focus editor | focus password      -> ok            move the keyboard focus
//   set <b64>                          -> ok            replace the editor's text
//   text                               -> text <b64>    the editor's text
//   clip-text <b64>                    -> ok            own the clipboard with plain text
//   clip-image-text <b64>              -> ok            own it with a PNG image and plain text
//   clip-dump                          -> clip <type>=<b64 data> ...   read it as a client
//   quit

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QByteArray b64(const QByteArray &data) { return data.toBase64(); }
QString unb64(const QByteArray &data) { return QString::fromUtf8(QByteArray::fromBase64(data)); }

QByteArray testImagePng()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 90));
    image.setPixelColor(1, 1, QColor(10, 220, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void reply(const QByteArray &line)
{
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("QT_ACCESSIBILITY", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SorvinTargetEditor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("se.quentor.SorvinTargetEditor"));

    const bool topLevel = QCoreApplication::arguments().contains(QStringLiteral("--top-level"));
    QWidget frame;
    auto *editor = new QPlainTextEdit;
    editor->setAccessibleName(QStringLiteral("editor"));
    QLineEdit *password = nullptr;
    if (!topLevel) {
        auto *layout = new QVBoxLayout(&frame);
        password = new QLineEdit;
        password->setEchoMode(QLineEdit::Password);
        password->setAccessibleName(QStringLiteral("password"));
        layout->addWidget(editor);
        layout->addWidget(password);
    }
    std::unique_ptr<QPlainTextEdit> ownedEditor(topLevel ? editor : nullptr);
    QWidget &window = topLevel ? *editor : frame;
    window.setWindowTitle(QStringLiteral("Target editor"));
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    editor->setFocus();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            const QByteArray command = space < 0 ? line : line.left(space);
            const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
            QClipboard *clipboard = QGuiApplication::clipboard();
            if (command == "focus") {
                window.activateWindow();
                (argument == "password" && password ? static_cast<QWidget *>(password) : editor)->setFocus();
                reply("ok");
            } else if (command == "active") {
                // Whether keys now reach the editor: its window is the one Qt was told is active.
                reply(QGuiApplication::focusWindow() == window.windowHandle() && editor->hasFocus() ? "yes" : "no");
            } else if (command == "set") {
                editor->setPlainText(unb64(argument));
                editor->moveCursor(QTextCursor::End);
                reply("ok");
            } else if (command == "text") {
                reply("text " + b64(editor->toPlainText().toUtf8()));
            } else if (command == "clip-text") {
                auto *data = new QMimeData;
                data->setData(QStringLiteral("text/plain"), unb64(argument).toUtf8());
                clipboard->setMimeData(data);
                reply("ok");
            } else if (command == "clip-image-text") {
                auto *data = new QMimeData;
                data->setData(QStringLiteral("image/png"), testImagePng());
                data->setData(QStringLiteral("text/plain"), unb64(argument).toUtf8());
                clipboard->setMimeData(data);
                reply("ok");
            } else if (command == "clip-dump") {
                QByteArray out = "clip";
                if (const QMimeData *data = clipboard->mimeData()) {
                    for (const QString &format : data->formats()) {
                        if (!format.startsWith(QLatin1String("application/x-qt-")))
                            out += ' ' + format.toUtf8() + '=' + b64(data->data(format));
                    }
                }
                reply(out);
            } else if (command == "quit") {
                reply("ok");
                app.quit();
            } else {
                reply("error unknown command");
            }
        }
    });
    reply("ready " + QByteArray::number(qint64(getpid())));
    return app.exec();
}
