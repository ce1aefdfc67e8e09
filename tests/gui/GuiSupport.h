#pragma once
// What the window tests share: the log view read back line by line, message
// boxes answered as a user would, and the window's habits kept away from the
// user's own.
#include <QApplication>
#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace voltaris::test {

struct LogLine {
    QString stamp, text;
    QColor stampColour, textColour;
};

// Lines of the log view; a line is a block, the stamp its first fragment.
inline QList<LogLine> logLines(const QTextEdit* log) {
    QList<LogLine> lines;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty() && !b.next().isValid()) break;  // the empty block after the last line feed
        LogLine line;
        int part = 0;
        for (auto it = b.begin(); !it.atEnd(); ++it, ++part) {
            const QTextFragment f = it.fragment();
            if (part == 0) {
                line.stamp = f.text();
                line.stampColour = f.charFormat().foreground().color();
            } else {
                line.text += f.text();
                line.textColour = f.charFormat().foreground().color();
            }
        }
        lines << line;
    }
    return lines;
}

// Answers the next message box with the given button and keeps what it said.
struct BoxAnswer {
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int shown = 0;

    void next(QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            ++shown;
            box->button(button)->click();
        });
    }
};

// The window remembers its habits in the user's settings (gui/Habits.h). A
// test program keeps them in a folder of its own, gone when it ends, so that
// no test sees the user's habits or leaves its own to them. Make one in main,
// before the first window.
class HabitsSandbox {
public:
    HabitsSandbox() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    }

private:
    QTemporaryDir dir_;
};

// The settings the window keeps its habits in, under the names it uses.
inline QString habitsFile() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Voltaris"),
                     QStringLiteral("voltaris"))
        .fileName();
}
inline void forgetHabits() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Voltaris"), QStringLiteral("voltaris"))
        .clear();
}

}  // namespace voltaris::test
