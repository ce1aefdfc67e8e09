#pragma once
// The Measure page's controls: the schematic with its clickable pictures, the
// LCD readouts drawn on it and the status-register groups below. Built in code
// on the page of the .ui, under the design names; no behaviour of its own.
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <array>

#include "base/Host.h"

class QGroupBox;
class QPushButton;

namespace voltaris {

// An SVG drawn at the top-left corner of a fixed-size control.
QPixmap svgPicture(const QString& path, QSize size, qreal ratio);

// A picture that reacts to clicks like a button: hand cursor, hint, faded
// while disabled, a soft outline under the mouse.
class PictureButton : public QWidget {
    Q_OBJECT
public:
    explicit PictureButton(QWidget* parent = nullptr);
    void setPicture(const QString& svgPath);  // empty: nothing of its own, the schematic shows through
    QString picture() const { return picture_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString picture_;
    QPixmap pixmap_;
    bool pressed_ = false;
    bool hovered_ = false;
};

// A readout in a seven-segment face: the number in the LCD font, a unit after
// the last space in the normal face. text() stays the plain value.
class LcdLabel : public QLabel {
    Q_OBJECT
public:
    LcdLabel(QWidget* parent, int pixelSize, bool letters);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont lcd_;
    QFont unit_;
    bool letters_;
};

class MeasurePage : public QObject {
    Q_OBJECT
public:
    // page: TabSheetMeasure; schematic: its ImageMeasure label.
    MeasurePage(QWidget* page, QLabel* schematic);

    void showSwitch(BoardSwitch which, bool closed);
    void showMode(bool application);
    void showInterface(bool i2c);
    void showVisuals(bool shown);
    void showStatus(const CyclicStatus& status);
    void showKitVariant(bool qvkit6202);
    void setSwitchesEnabled(bool enabled);

    PictureButton* switchImage(BoardSwitch which) const { return switches_[static_cast<int>(which)]; }
    PictureButton* modeImage() const { return mode_; }
    PictureButton* interfaceImage() const { return interface_; }
    PictureButton* chipButton() const { return chip_; }
    const std::array<PictureButton*, 6>& adImages() const { return ad_; }
    QGroupBox* deviceDiscovery() const { return discovery_; }

private:
    PictureButton* picture(const char* name, QRect geometry, const char* hint);
    LcdLabel* readout(const char* name, QPoint at, int pixelSize, bool letters);
    void buildRegisterGroups();
    void paintSchematic(QLabel* schematic);

    QWidget* page_;
    std::array<PictureButton*, 5> switches_{};
    PictureButton* mode_ = nullptr;
    PictureButton* interface_ = nullptr;
    PictureButton* chip_ = nullptr;
    std::array<PictureButton*, 6> ad_{};
    // VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP: the order of CyclicStatus.
    std::array<LcdLabel*, 8> voltages_{};
    LcdLabel* hrvLow_ = nullptr;
    LcdLabel* batLow_ = nullptr;
    QLabel* hrvLowCaption_ = nullptr;
    QLabel* batLowCaption_ = nullptr;
    QLabel* i2cAddress_ = nullptr;
    QLabel* lux_ = nullptr;
    std::array<QLabel*, 8> regStatus_{};     // bits 7..0
    std::array<QLabel*, 8> regVldStatus_{};  // bits 7..0
    QGroupBox* discovery_ = nullptr;
};

}  // namespace voltaris
