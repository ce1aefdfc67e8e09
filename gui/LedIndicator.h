#pragma once
// A round indicator lamp (ShapeUSBLED). The colour is the state; the lamp only
// adds a rim and a soft highlight so it reads as a lamp, not a dot.
#include <QColor>
#include <QWidget>

namespace voltaris {

class LedIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LedIndicator(QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_{255, 0, 0};
};

}  // namespace voltaris
