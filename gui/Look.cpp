#include "gui/Look.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace voltaris {

void applyLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette pal;
    const QColor window(0xEE, 0xF1, 0xF4);
    const QColor text(0x1E, 0x29, 0x33);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF7, 0xF9));
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, QColor(0xF7, 0xF8, 0xFA));
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Highlight, QColor(0x2A, 0x6F, 0xB0));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFB, 0xE6));
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::Light, Qt::white);
    pal.setColor(QPalette::Midlight, QColor(0xE2, 0xE6, 0xEA));
    pal.setColor(QPalette::Mid, QColor(0xB8, 0xC0, 0xC8));
    pal.setColor(QPalette::Dark, QColor(0x9A, 0xA4, 0xAE));
    pal.setColor(QPalette::Shadow, QColor(0x6B, 0x75, 0x80));
    const QColor disabledText(0x9A, 0xA3, 0xAC);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF4, 0xF6, 0xF8));
    app.setPalette(pal);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8.5);
    app.setFont(font);
}

}  // namespace voltaris
