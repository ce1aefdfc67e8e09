/*
 * Builds both application palettes from one set of role colours, switches the application to
 * Fusion with the light or dark palette and one font, and offers WCAG contrast helpers. luminance
 * and contrast feed readableOn, which moves a colour's lightness until it reaches a ratio, and
 * tintOn, which blends a marking colour into a dark background. isDark decides which palette
 * applyLook installs and lets other code tell whether a palette needs its colours adjusted.
 */
#include "gui/Look.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

namespace voltaris {

namespace {

// One colour per group of roles; paletteOf puts several roles onto one field, for example text
// serves WindowText, Text, ButtonText and ToolTipText.
struct Roles {
    QColor window, text, base, alternateBase, button, highlight, highlightedText, toolTipBase;
    QColor light, midlight, mid, dark, shadow, disabledText, disabledBase, link;
};

QPalette paletteOf(const Roles& r) {
    QPalette pal;
    pal.setColor(QPalette::Window, r.window);
    pal.setColor(QPalette::WindowText, r.text);
    pal.setColor(QPalette::Base, r.base);
    pal.setColor(QPalette::AlternateBase, r.alternateBase);
    pal.setColor(QPalette::Text, r.text);
    pal.setColor(QPalette::Button, r.button);
    pal.setColor(QPalette::ButtonText, r.text);
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::Highlight, r.highlight);
    pal.setColor(QPalette::HighlightedText, r.highlightedText);
    pal.setColor(QPalette::ToolTipBase, r.toolTipBase);
    pal.setColor(QPalette::ToolTipText, r.text);
    // Placeholder text borrows the disabled text colour.
    pal.setColor(QPalette::PlaceholderText, r.disabledText);
    pal.setColor(QPalette::Link, r.link);
    pal.setColor(QPalette::Light, r.light);
    pal.setColor(QPalette::Midlight, r.midlight);
    pal.setColor(QPalette::Mid, r.mid);
    pal.setColor(QPalette::Dark, r.dark);
    pal.setColor(QPalette::Shadow, r.shadow);
    // Only the Disabled group gets colours of its own; the Active and Inactive groups share the
    // ones set above.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, r.disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Text, r.disabledText);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, r.disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Base, r.disabledBase);
    return pal;
}

// WCAG relative luminance.
double luminance(const QColor& c) {
    // Components in 0 to 1 are linearised before weighting; for example 0.5 becomes about 0.214.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The ratio does not depend on argument order and runs from 1 (equal luminance) to 21 (black
    // on white).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Lightness runs from 0 to 255; the light window (0xEE, 0xF1, 0xF4) lies far above 128 and the
// dark one (0x25, 0x2A, 0x30) far below it.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QPalette lightPalette() {
    return paletteOf({.window = QColor(0xEE, 0xF1, 0xF4),
                      .text = QColor(0x1E, 0x29, 0x33),
                      .base = Qt::white,
                      .alternateBase = QColor(0xF5, 0xF7, 0xF9),
                      .button = QColor(0xF7, 0xF8, 0xFA),
                      .highlight = QColor(0x2A, 0x6F, 0xB0),
                      .highlightedText = Qt::white,
                      .toolTipBase = QColor(0xFF, 0xFB, 0xE6),
                      .light = Qt::white,
                      .midlight = QColor(0xE2, 0xE6, 0xEA),
                      .mid = QColor(0xB8, 0xC0, 0xC8),
                      .dark = QColor(0x9A, 0xA4, 0xAE),
                      .shadow = QColor(0x6B, 0x75, 0x80),
                      .disabledText = QColor(0x9A, 0xA3, 0xAC),
                      .disabledBase = QColor(0xF4, 0xF6, 0xF8),
                      .link = QColor(0x1C, 0x5F, 0xA8)});
}

// The same family of blue-greys, dark: Fusion draws bevels from Light..Shadow,
// so they keep their order from light to dark.
QPalette darkPalette() {
    return paletteOf({.window = QColor(0x25, 0x2A, 0x30),
                      .text = QColor(0xE3, 0xE7, 0xEB),
                      .base = QColor(0x1B, 0x1F, 0x24),
                      .alternateBase = QColor(0x22, 0x27, 0x2D),
                      .button = QColor(0x30, 0x36, 0x3D),
                      .highlight = QColor(0x3A, 0x7F, 0xC4),
                      .highlightedText = Qt::white,
                      .toolTipBase = QColor(0x3A, 0x37, 0x2A),
                      .light = QColor(0x4A, 0x52, 0x5B),
                      .midlight = QColor(0x3A, 0x41, 0x49),
                      .mid = QColor(0x2C, 0x32, 0x38),
                      .dark = QColor(0x16, 0x19, 0x1D),
                      .shadow = QColor(0x0C, 0x0E, 0x10),
                      .disabledText = QColor(0x76, 0x7F, 0x88),
                      .disabledBase = QColor(0x22, 0x26, 0x2B),
                      .link = QColor(0x7F, 0xB6, 0xF0)});
}

void applyLook(QApplication& app) {
    // Before the style and our palette replace it: the desktop's own.
    const bool dark = isDark(app.palette());
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(dark ? darkPalette() : lightPalette());

    QFont font(QStringLiteral("DejaVu Sans"));
    // A fractional size, hence setPointSizeF.
    font.setPointSizeF(8.5);
    app.setFont(font);
}

QColor readableOn(const QColor& colour, const QColor& background, double ratio) {
    // A colour that already reaches the ratio is returned unchanged.
    if (contrast(colour, background) >= ratio) return colour;
    // At luminance 0.18, black and white contrast about equally: (0.18+0.05)/0.05 and
    // (1+0.05)/(0.18+0.05) both come to about 4.6. Below that, lighter colours give more contrast.
    const bool lighter = luminance(background) < 0.18;
    float h = 0, s = 0, l = 0, a = 0;
    colour.getHslF(&h, &s, &l, &a);
    // Lightness rises (or falls) monotonically with luminance at a fixed hue
    // and saturation, so halving the interval finds the least change.
    float lo = l, hi = lighter ? 1.0f : 0.0f;
    // Sixteen halvings narrow the interval to 1/65536 of its width. hi always stays on the passing
    // side, so the result meets the ratio whenever the far end (lightness 1 or 0) does, and is
    // that far end otherwise.
    for (int i = 0; i < 16; ++i) {
        const float mid = (lo + hi) / 2;
        if (contrast(QColor::fromHslF(h, s, mid, a), background) >= ratio)
            hi = mid;
        else
            lo = mid;
    }
    return QColor::fromHslF(h, s, hi, a);
}

QColor tintOn(const QColor& tint, const QColor& background) {
    // On a light background the tint is returned as it is.
    if (luminance(background) >= 0.18) return tint;
    // A third of the tint's hue over the dark background.
    auto mix = [](int t, int b) { return (t + 2 * b) / 3; };
    QColor out(mix(tint.red(), background.red()), mix(tint.green(), background.green()),
               mix(tint.blue(), background.blue()));
    return out;
}

}  // namespace voltaris
