#pragma once
// The program's appearance: Fusion with a quiet light palette and one font,
// so the window looks the same on every desktop (and in the GUI tests).
class QApplication;

namespace voltaris {

void applyLook(QApplication& app);

}  // namespace voltaris
