/*
 * Builds the Measure page as an interactive drawing of the board and updates it from the core's
 * reports. The constructor places PictureButtons for the switches, mode, interface, chip and
 * probes, plus LcdLabel readouts, captions and register group boxes, all at fixed page
 * coordinates. It then paints the SVG schematic, with dark LCD windows, into the given label and
 * sets the stacking order. After that, the show… methods and setSwitchesEnabled only swap
 * pictures, set texts and change visibility or enabled state. Readouts ignore the mouse, so clicks
 * reach the pictures underneath, and a PictureButton emits clicked only for a left press and
 * release inside it.
 */
#include "gui/MeasurePage.h"

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <tuple>

#include "gui/Look.h"
#include "gui/Text.h"

namespace voltaris {

namespace {

// Seven segments for numbers, fourteen where letters must be readable
// (YES, NO, HiZ). Debian's fonts-dseg; fontconfig usually knows it already.
const char* const kDsegDir = "/usr/share/fonts/truetype/dseg/";

// Returns the DSEG family name when fontconfig already lists it. Otherwise it registers the bold
// TTF from kDsegDir. A missing file or a failed registration gives an empty string, which lcdFont
// treats as "no LCD face".
QString dsegFamily(bool letters) {
    const QString family = letters ? QStringLiteral("DSEG14 Classic") : QStringLiteral("DSEG7 Classic");
    if (QFontDatabase::families().contains(family)) return family;
    const QString file = QString::fromLatin1(kDsegDir) +
                         (letters ? QStringLiteral("DSEG14Classic-Bold.ttf") : QStringLiteral("DSEG7Classic-Bold.ttf"));
    if (!QFile::exists(file)) return {};
    const int id = QFontDatabase::addApplicationFont(file);
    // addApplicationFont gives a negative id on failure, and value(0) yields an empty string if
    // the font file names no family.
    return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
}

// With no DSEG family it falls back to the system's fixed-width font at the same pixel size, so
// readouts still show text, just without segments.
QFont lcdFont(int pixelSize, bool letters) {
    const QString family = dsegFamily(letters);
    QFont f = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont(family);
    f.setPixelSize(pixelSize);
    f.setBold(true);
    return f;
}

// The test paintSchematic uses to draw unlit "ghost" segments only when the real DSEG face was
// found.
bool isLcdFace(const QFont& f) { return f.family().startsWith(QLatin1String("DSEG")); }

const QColor kInk(0x25, 0x31, 0x3C);
const QColor kSubtle(0x6B, 0x77, 0x85);
const QColor kLcdWindow(0x12, 0x1D, 0x18);
const QColor kLcdEdge(0x3A, 0x4A, 0x42);
const QColor kLcdGhost(0x22, 0x3B, 0x2F);
const QColor kLcdDigits(0x63, 0xF0, 0xAE);
const QColor kFlagYes(0xC9, 0x2A, 0x2A);
const QColor kFlagNo(0x2F, 0x9E, 0x44);

// Placeholder that every readout and register value shows until the core sends a value.
const QString kUnknown = QStringLiteral("---");

// Width of "0.0000" in the LCD face plus the unit: every voltage has one integer digit.
constexpr int kVoltageWidth = 76;
// Shared by readout() and paintSchematic's labelRect, so each painted LCD window lines up with the
// label drawn over it.
constexpr int kVoltageHeight = 17;

// One voltage readout: its object name, the page position of its top-left corner, and the channel
// tag painted on the schematic.
struct Readout {
    const char* name;
    QPoint at;
    const char* tag;  // channel name beside the window
};
// In the order of CyclicStatus::voltages.
const Readout kVoltages[8] = {
    {"LabelVHRVVoltage", {256, 64}, "VHRV"},   {"LabelVSTSVoltage", {760, 180}, "VSTS"},
    {"LabelVLTSVoltage", {760, 64}, "VLTS"},   {"LabelVSUPVoltage", {464, 320}, "VSUP"},
    {"LabelVAUX0Voltage", {544, 320}, "AUX0"}, {"LabelVAUX1Voltage", {544, 336}, "AUX1"},
    {"LabelVAUX2Voltage", {544, 352}, "AUX2"}, {"LabelVAPPVoltage", {314, 352}, "VAPP"},
};

// Listed bit 7 first: buildRegisterGroups gives entry i the label for bit 7 - i, so
// "eeprom_data_busy" captions bit 7 and "lts_protect" bit 0.
const char* const kRegStatusBits[8] = {"eeprom_data_busy",  "hrv_lux_busy", "hrv_low", "bat_low",
                                       "sw_vdcdc_lts_nsts", "sw_lts_sts",   "usb_on",  "lts_protect"};
const char* const kRegVldStatusBits[8] = {"lts_bat_min_hi", "lts_bat_min_lo", "sts_bat_max_hi", "sts_bat_max_lo",
                                          "sts_apl_max_hi", "sts_apl_max_lo", "sts_bat_min_hi", "sts_bat_min_lo"};

}  // namespace

// The pixmap holds size × ratio device pixels but paints at the logical size. For example, 49×39
// at ratio 2 gives 98×78 pixels. The transparent fill lets whatever lies below show through the
// SVG's empty areas.
QPixmap svgPicture(const QString& path, QSize size, qreal ratio) {
    QPixmap pm(size * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QSvgRenderer svg(path);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

// ---- PictureButton ---------------------------------------------------------------

PictureButton::PictureButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void PictureButton::setPicture(const QString& svgPath) {
    picture_ = svgPath;
    // Renders at the widget's size when called, so setPicture must follow setGeometry, as
    // MeasurePage::picture ensures. An empty path clears the pixmap, so only the hover frame can
    // appear.
    pixmap_ = svgPath.isEmpty() ? QPixmap() : svgPicture(svgPath, size(), devicePixelRatioF());
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled switch is still the board's true position, only fainter.
    if (!isEnabled()) p.setOpacity(0.45);
    if (!pixmap_.isNull()) p.drawPixmap(0, 0, pixmap_);
    // The hover frame is drawn at full opacity even though a disabled button is faded, but only
    // while enabled. A press deepens its fill from alpha 18 to 40.
    if (hovered_ && isEnabled()) {
        p.setOpacity(1.0);
        p.setPen(QPen(QColor(0x1C, 0x7E, 0xD6, 150), 1.2, Qt::DashLine));
        p.setBrush(QColor(0x1C, 0x7E, 0xD6, pressed_ ? 40 : 18));
        // Inset by half the 1.2 px pen so the dashed frame is not clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 4, 4);
    }
}

void PictureButton::mousePressEvent(QMouseEvent* event) {
    // Only the left button arms a click; other buttons go to QWidget's default handling.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
}

void PictureButton::mouseReleaseEvent(QMouseEvent* event) {
    // A release emits clicked only if the press started here, pressed_ was not cleared by leaving,
    // and the pointer is still inside.
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    update();
    if (rect().contains(event->position().toPoint())) emit clicked();
}

void PictureButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void PictureButton::leaveEvent(QEvent*) {
    hovered_ = false;
    // Clearing pressed_ on leave cancels a drag-out. Re-entering and releasing inside then emits
    // nothing.
    pressed_ = false;
    update();
}

// ---- LcdLabel ------------------------------------------------------------------------

LcdLabel::LcdLabel(QWidget* parent, int pixelSize, bool letters)
    : QLabel(parent), lcd_(lcdFont(pixelSize, letters)), letters_(letters) {
    // lcd_ is kept as a member because paintEvent draws the number in it and any unit in unit_,
    // ignoring the label's own font.
    setFont(lcd_);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks belong to the probe pictures underneath
    unit_ = QFont(QStringLiteral("DejaVu Sans"));
    // The unit is 3 px smaller than the digits, e.g. 12 px beside 15 px readouts, and uses a
    // normal face, since DSEG has no letter set for units.
    unit_.setPixelSize(pixelSize - 3);
    unit_.setBold(true);
}

void LcdLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QString t = text();
    // Numbers sit on a dark window of the schematic; the flags on the paper,
    // coloured by what they say.
    QColor colour = kLcdDigits;
    // Flag labels are red for "YES" and green for "NO"; anything else, such as "---", is drawn
    // grey.
    if (letters_) {
        if (t == QLatin1String("YES"))
            colour = kFlagYes;
        else if (t == QLatin1String("NO"))
            colour = kFlagNo;
        else
            colour = kSubtle;
    }

    // Splits at the last space: "1.2345 V" gives number "1.2345" and unit "V". Text without a
    // space, such as "---", is drawn whole in the LCD face.
    const int space = t.lastIndexOf(QLatin1Char(' '));
    const QString number = space < 0 ? t : t.left(space);
    const QString unit = space < 0 ? QString() : t.mid(space + 1);
    p.setPen(colour);
    p.setFont(lcd_);
    const QFontMetrics fm(lcd_);
    // Centres the glyphs vertically. With height 17, ascent 14 and descent 3, the baseline is (17
    // + 14 − 3) / 2 = 14.
    const int baseline = (height() + fm.ascent() - fm.descent()) / 2;
    p.drawText(0, baseline, number);
    if (!unit.isEmpty()) {
        p.setFont(unit_);
        // The unit starts 3 px after the number's advance width.
        p.drawText(fm.horizontalAdvance(number) + 3, baseline, unit);
    }
}

// ---- MeasurePage ---------------------------------------------------------------------

MeasurePage::MeasurePage(QWidget* page, QLabel* schematic) : QObject(page), page_(page) {
    const char* const toggle = "Click to toggle switch";
    // The five switch buttons are stored at the int value of their BoardSwitch. The switch, mode
    // and interface buttons get no picture here; they stay empty until the core's show calls.
    switches_[static_cast<int>(BoardSwitch::HrvConnect)] = picture("ImageSW_HRV_IN", {130, 92, 49, 39}, toggle);
    switches_[static_cast<int>(BoardSwitch::LtsConnect)] = picture("ImageSW_LTS_OUT", {723, 92, 49, 39}, toggle);
    switches_[static_cast<int>(BoardSwitch::HrvDischarge)] = picture("ImageSW_HRV_GND", {212, 126, 40, 48}, toggle);
    switches_[static_cast<int>(BoardSwitch::LtsDischarge)] = picture("ImageSW_LTS_GND", {650, 127, 40, 48}, toggle);
    switches_[static_cast<int>(BoardSwitch::StsDischarge)] = picture("ImageSW_STS_GND", {651, 239, 40, 48}, toggle);
    mode_ = picture("ImageSW_USB", {208, 214, 50, 43}, toggle);
    interface_ = picture("ImageSWI2C", {339, 200, 43, 50}, toggle);
    chip_ = picture("ImageQV6200Button", {427, 73, 187, 190}, "Click to configure QV6200");

    const char* const visualize = "Click to visualize";
    ad_ = {
        picture("ImageAD_HRV", {212, 56, 40, 60}, visualize),   picture("ImageAD_LTS", {822, 56, 40, 60}, visualize),
        picture("ImageAD_STS", {822, 171, 40, 60}, visualize),  picture("ImageAD_APP", {284, 314, 60, 35}, visualize),
        picture("ImageAD_VSUP", {454, 248, 40, 70}, visualize), picture("ImageAD_VAUX", {536, 233, 50, 80}, visualize)};
    // Only the probes get fixed art, and the constructor hides them at the end via
    // showVisuals(false).
    ad_[0]->setPicture(QStringLiteral(":/ad_down.svg"));
    ad_[1]->setPicture(QStringLiteral(":/ad_down_right.svg"));
    ad_[2]->setPicture(QStringLiteral(":/ad_down_right.svg"));
    ad_[3]->setPicture(QStringLiteral(":/ad_app.svg"));
    ad_[4]->setPicture(QStringLiteral(":/ad_vsup.svg"));
    ad_[5]->setPicture(QStringLiteral(":/ad_vaux.svg"));

    // Captions under the mode changeover, each under its contact.
    const struct {
        const char* name;
        QPoint at;
        const char* text;
    } captions[] = {{"Label35", {138, 259}, "Configure"},
                    {"Label38", {138, 275}, "Mode"},
                    {"Label40", {250, 259}, "Application"},
                    {"Label39", {250, 275}, "Mode"}};
    // These captions are not kept as members; they are parented to the page and carry their object
    // names.
    for (const auto& c : captions) {
        auto* l = new QLabel(QString::fromLatin1(c.text), page);
        l->setObjectName(QString::fromLatin1(c.name));
        l->setGeometry(QRect(c.at, QSize(103, 17)));
        l->setAlignment(Qt::AlignCenter);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, kSubtle);
        l->setPalette(pal);
    }

    // Index i follows CyclicStatus::voltages order, which showStatus relies on when it copies
    // element i into voltages_[i].
    for (int i = 0; i < 8; ++i) voltages_[i] = readout(kVoltages[i].name, kVoltages[i].at, 15, false);
    hrvLow_ = readout("LabelHRVLow", {392, 96}, 13, true);
    batLow_ = readout("LabelBatLow", {693, 95}, 13, true);
    hrvLow_->setText(QStringLiteral("YES"));
    // Each tuple holds the member pointer to fill, the object name, a position and the text.
    // Geometry is set after the loop, once the flags' positions are known.
    for (auto [label, name, at, text] : {std::tuple{&hrvLowCaption_, "Label42", QPoint(314, 95), "HRV LOW = "},
                                         std::tuple{&batLowCaption_, "Label43", QPoint(622, 94), "BAT LOW = "}}) {
        *label = new QLabel(QString::fromLatin1(text), page);
        (*label)->setObjectName(QString::fromLatin1(name));
        (*label)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont f = (*label)->font();
        f.setPixelSize(11);
        f.setBold(true);
        (*label)->setFont(f);
        // Over the white schematic, whatever the window's palette.
        QPalette pal = (*label)->palette();
        pal.setColor(QPalette::WindowText, kInk);
        (*label)->setPalette(pal);
        (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Each caption ends where its flag begins.
    hrvLowCaption_->setGeometry(314, 95, hrvLow_->x() - 314, 17);
    batLowCaption_->setGeometry(622, 94, batLow_->x() - 622, 17);

    buildRegisterGroups();
    paintSchematic(schematic);

    // The schematic first, then the chip's click area, then the switches and
    // probes, the readouts last: what lies on top is what the user clicks.
    schematic->lower();
    chip_->raise();
    for (PictureButton* b : switches_) b->raise();
    mode_->raise();
    interface_->raise();
    for (PictureButton* b : ad_) b->raise();
    for (QLabel* l : voltages_) l->raise();
    for (QLabel* l : {static_cast<QLabel*>(hrvLow_), static_cast<QLabel*>(batLow_), hrvLowCaption_, batLowCaption_})
        l->raise();

    // The constructor starts with switches faded and unclickable and with probes, readouts and
    // flags hidden, until the core calls setSwitchesEnabled and showVisuals.
    setSwitchesEnabled(false);
    showVisuals(false);
}

// Parented to page_, which owns and deletes it. Geometry is set here, before any setPicture, so
// the SVG renders at the final size.
PictureButton* MeasurePage::picture(const char* name, QRect geometry, const char* hint) {
    auto* b = new PictureButton(page_);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setToolTip(QString::fromLatin1(hint));
    return b;
}

LcdLabel* MeasurePage::readout(const char* name, QPoint at, int pixelSize, bool letters) {
    auto* l = new LcdLabel(page_, pixelSize, letters);
    l->setObjectName(QString::fromLatin1(name));
    // Flags are 40 px wide and pixelSize + 2 tall (13 → 15). Voltages are fixed at 76×17, matching
    // the windows painted by paintSchematic.
    l->setGeometry(QRect(at, letters ? QSize(40, pixelSize + 2) : QSize(kVoltageWidth, kVoltageHeight)));
    l->setText(kUnknown);
    return l;
}

void MeasurePage::buildRegisterGroups() {
    auto group = [this](const char* name, const char* title, QRect geometry) {
        auto* g = new QGroupBox(QString::fromLatin1(title), page_);
        g->setObjectName(QString::fromLatin1(name));
        g->setGeometry(geometry);
        return g;
    };
    auto caption = [](QGroupBox* g, const char* text, QRect geometry) {
        auto* l = new QLabel(QString::fromLatin1(text), g);
        l->setGeometry(geometry);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, readableOn(kSubtle, pal.color(QPalette::Window), 3.0));
        l->setPalette(pal);
    };
    QFont valueFont = page_->font();
    valueFont.setBold(true);
    // valueFont is captured by reference, which holds because the lambdas are only called inside
    // this function.
    auto value = [&valueFont](QGroupBox* g, const QString& name, QRect geometry) {
        auto* l = new QLabel(kUnknown, g);
        l->setObjectName(name);
        l->setGeometry(geometry);
        l->setFont(valueFont);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };

    // Two columns of four bits, bit 7 top left; caption, then the value.
    auto bits = [&](QGroupBox* g, const char* prefix, const char* const names[8], std::array<QLabel*, 8>& labels,
                    int captionWidth) {
        for (int i = 0; i < 8; ++i) {
            // Two columns of four. With reg_status's captionWidth 108, i = 5 is bit 2 at x = 10 +
            // 1 × 142 = 152, y = 18 + 1 × 16 = 34, and its value label sits at x 260.
            const int bit = 7 - i;
            const int x = 10 + (i / 4) * (captionWidth + 34);
            const int y = 18 + (i % 4) * 16;
            caption(g, names[i], QRect(x, y, captionWidth, 16));
            // Object names end in the bit number, e.g. "Label_reg_status_2". labels[i] holds bit 7
            // − i, and showStatus fills it from element i of the status array.
            labels[i] = value(g, QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(bit),
                              QRect(x + captionWidth, y, 28, 16));
        }
    };
    bits(group("GroupBoxRegStatus", " reg_status [0x22] ", {8, 424, 297, 89}), "Label_reg_status_", kRegStatusBits,
         regStatus_, 108);
    bits(group("GroupBoxRegVldStatus", " reg_vld_status [0x23] ", {320, 424, 289, 89}), "Label_reg_vld_status_",
         kRegVldStatusBits, regVldStatus_, 100);

    QGroupBox* lux = group("GroupBoxLuxMeter", " reg_lux_meter_result [0x1D] ", {625, 424, 272, 41});
    caption(lux, "lux_meter_result", QRect(10, 16, 120, 17));
    lux_ = value(lux, QStringLiteral("Label_reg_lux_meter_result"), QRect(136, 16, 60, 17));

    // Unlike the lux group, the discovery box is kept as a member.
    discovery_ = group("GroupBoxDeviceDiscovery", " Device Discovery ", {625, 472, 272, 41});
    caption(discovery_, "I2C-Address", QRect(10, 16, 120, 17));
    i2cAddress_ = value(discovery_, QStringLiteral("LabelI2CAddress"), QRect(136, 16, 60, 17));
}

// Draws once onto a pixmap of the label's current size and pixel ratio. A later resize or ratio
// change is not redrawn, so the label's geometry must be final before the constructor calls this.
void MeasurePage::paintSchematic(QLabel* schematic) {
    const qreal ratio = schematic->devicePixelRatioF();
    const QSize size = schematic->size();
    QPixmap pm = svgPicture(QStringLiteral(":/schematic.svg"), size, ratio);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The schematic's own coordinates are the page's, shifted by its position.
    p.translate(-schematic->pos());

    // Dark LCD windows behind the voltage readouts, unlit segments showing,
    // so the page reads as an instrument even before the first value.
    const QFont lcd = lcdFont(15, false);
    const bool lcdFace = isLcdFace(lcd);
    QFont tagFont(QStringLiteral("DejaVu Sans"));
    tagFont.setPixelSize(9);
    tagFont.setBold(true);
    auto window = [&](QRect r) {
        p.setPen(QPen(kLcdEdge, 1));
        p.setBrush(kLcdWindow);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    };
    auto ghost = [&](QRect labelRect) {
        // With the fallback font, a row of 8s would look like real digits rather than unlit
        // segments, so nothing is drawn.
        if (!lcdFace) return;
        p.setFont(lcd);
        p.setPen(kLcdGhost);
        const QFontMetrics fm(lcd);
        // Same baseline formula as LcdLabel::paintEvent, so real digits land exactly on the ghost
        // segments.
        p.drawText(labelRect.left(), labelRect.top() + (labelRect.height() + fm.ascent() - fm.descent()) / 2,
                   QStringLiteral("8.8888"));
    };
    auto tag = [&](QPoint at, const char* text, Qt::Alignment align = Qt::AlignLeft) {
        p.setFont(tagFont);
        p.setPen(kSubtle);
        // A right-aligned tag's 60 px box ends at `at` instead of starting there.
        const QRect r = align == Qt::AlignLeft ? QRect(at, QSize(60, 11)) : QRect(at - QPoint(60, 0), QSize(60, 11));
        p.drawText(r, int(align | Qt::AlignVCenter), QString::fromLatin1(text));
    };
    auto labelRect = [](int i) { return QRect(kVoltages[i].at, QSize(kVoltageWidth, kVoltageHeight)); };
    // Each window extends 5 px left, 3 up, 4 right and 3 down from its readout, so a 76×17 label
    // gets an 85×23 window.
    const QMargins pad(5, 3, 4, 3);

    // VHRV, VSTS, VLTS: a window each, the channel name above it; VAPP's
    // name goes to its left, above it runs the rail.
    for (int i : {0, 1, 2, 7}) {
        window(labelRect(i) + pad);
        ghost(labelRect(i));
        if (i == 7)
            tag(labelRect(i).topLeft() + QPoint(-9, 3), kVoltages[i].tag, Qt::AlignRight);
        else
            tag(labelRect(i).topLeft() + QPoint(-5, -15), kVoltages[i].tag);
    }
    // VSUP and the three VAUX outputs share one panel under the chip pins.
    const QRect panel = (labelRect(3) | labelRect(6)) + QMargins(5, 3, 34, 3);
    window(panel);
    p.setPen(QPen(kLcdEdge, 1));
    // The divider at x 541.5 lies between VSUP's right edge (539) and the AUX readouts (544). The
    // half-pixel puts the 1 px line on a single pixel column.
    p.drawLine(QPointF(541.5, panel.top() + 3), QPointF(541.5, panel.bottom() - 2));
    for (int i = 3; i <= 6; ++i) ghost(labelRect(i));
    tag(labelRect(3).topLeft() + QPoint(0, 24), kVoltages[3].tag);
    for (int i = 4; i <= 6; ++i) tag(labelRect(i).topRight() + QPoint(2, 3), kVoltages[i].tag);
    // The painter is ended before the pixmap is handed to the label.
    p.end();
    schematic->setPixmap(pm);
}

// ---- what the core shows --------------------------------------------------------------

void MeasurePage::showSwitch(BoardSwitch which, bool closed) {
    const bool connect = which == BoardSwitch::HrvConnect || which == BoardSwitch::LtsConnect;
    // Connect switches use pictures 100/101 and discharge switches 110/111, with +1 when closed.
    // For example, HrvDischarge closed loads ":/sw111.svg".
    const int number = (connect ? 100 : 110) + (closed ? 1 : 0);
    switchImage(which)->setPicture(QStringLiteral(":/sw%1.svg").arg(number));
}

void MeasurePage::showMode(bool application) {
    mode_->setPicture(application ? QStringLiteral(":/sw121.svg") : QStringLiteral(":/sw120.svg"));
}

void MeasurePage::showInterface(bool i2c) {
    // Picture order is reversed here: I2C shows sw130 and the other interface shows sw131.
    interface_->setPicture(i2c ? QStringLiteral(":/sw130.svg") : QStringLiteral(":/sw131.svg"));
}

// This affects only probes, voltage readouts, flags and their captions. Switches and register
// groups stay visible.
void MeasurePage::showVisuals(bool shown) {
    for (QWidget* w : ad_) w->setVisible(shown);
    for (QWidget* w : voltages_) w->setVisible(shown);
    for (QWidget* w : {static_cast<QWidget*>(hrvLow_), static_cast<QWidget*>(batLow_),
                       static_cast<QWidget*>(hrvLowCaption_), static_cast<QWidget*>(batLowCaption_)})
        w->setVisible(shown);
}

// Every field is optional. An absent one leaves its labels showing the last text, so a partial
// status updates only what it carries.
void MeasurePage::showStatus(const CyclicStatus& s) {
    if (s.voltages)
        for (int i = 0; i < 8; ++i) voltages_[i]->setText(qs((*s.voltages)[i]));
    if (s.hrvLow) hrvLow_->setText(qs(*s.hrvLow));
    if (s.batLow) batLow_->setText(qs(*s.batLow));
    if (s.i2cAddress) i2cAddress_->setText(qs(*s.i2cAddress));
    if (s.luxMeterResult) lux_->setText(qs(*s.luxMeterResult));
    if (s.regStatus)
        for (int i = 0; i < 8; ++i) regStatus_[i]->setText(qs((*s.regStatus)[i]));
    if (s.regVldStatus)
        for (int i = 0; i < 8; ++i) regVldStatus_[i]->setText(qs((*s.regVldStatus)[i]));
}

void MeasurePage::showKitVariant(bool qvkit6202) {
    // Without the 6202 variant the picture is cleared. The chip button still takes clicks and
    // shows its hover frame over the schematic.
    chip_->setPicture(qvkit6202 ? QStringLiteral(":/kit6202.svg") : QString());
}

void MeasurePage::setSwitchesEnabled(bool enabled) {
    // Disabled buttons paint at 0.45 opacity and get no clicks. The chip and probe buttons are not
    // affected.
    for (QWidget* w : switches_) w->setEnabled(enabled);
    mode_->setEnabled(enabled);
    interface_->setEnabled(enabled);
}

}  // namespace voltaris
