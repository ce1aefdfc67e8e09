#pragma once
// The program's appearance: Fusion with a quiet palette and one font, so the
// window looks the same on every desktop (and in the GUI tests). A desktop
// whose own palette is dark gets the dark twin of that palette.
#include <QColor>

class QApplication;
class QPalette;

namespace voltaris {

// The window colour is darker than mid-grey.
bool isDark(const QPalette& palette);

// Light, or dark when the palette the application started with (what the
// desktop's platform theme gave it) is dark.
void applyLook(QApplication& app);
// The palettes applyLook chooses between.
QPalette lightPalette();
QPalette darkPalette();

// `colour` with its lightness moved away from `background`, hue kept, just
// far enough for the contrast ratio `ratio` (WCAG: 4.5 for text, 3 for lines);
// unchanged when it already has it.
QColor readableOn(const QColor& colour, const QColor& background, double ratio = 4.5);
// A marking colour (a row that differs, a search with no match) for a
// background: as it is on a light one, mixed into a dark one.
QColor tintOn(const QColor& tint, const QColor& background);

}  // namespace voltaris
