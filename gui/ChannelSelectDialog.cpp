/*
 * Lets the user pick which series one chart shows. The constructor places one check box per
 * kPlaces entry into the measured or the threshold group box, titles each with its series name and
 * a colour swatch, and checks it from active. Every box's state change calls CheckBoxClick, which
 * asks measuredBoxesEnabled which boxes may stay enabled. chosen() maps each box back to its
 * series and applies applyPlaceholderRule. choose() centres the modal dialog on its owner and
 * returns nullopt on Cancel.
 */
#include "gui/ChannelSelectDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace voltaris {

namespace {

// Where one box sits: its group, its position inside that group, and its series, an index into
// kChartSeriesStyles and SeriesActivity.
struct BoxPlace {
    bool measured;  // in " Measured Values ", else " Threshold Values "
    int x, y;
    // Series 10 appears in no entry, so chosen() leaves it false before the placeholder rule runs.
    std::size_t series;
};

// CheckBox1 .. CheckBox19 in order.
constexpr BoxPlace kPlaces[19] = {
    {true, 24, 24, 0},   {true, 192, 24, 1},   {true, 24, 48, 2},    {true, 192, 48, 3},   {true, 24, 72, 4},
    {true, 192, 72, 5},  {true, 24, 96, 6},    {true, 192, 96, 7},   {true, 24, 120, 8},   {true, 192, 120, 9},
    {false, 24, 24, 11}, {false, 24, 48, 12},  {false, 184, 24, 13}, {false, 184, 48, 14}, {false, 184, 72, 15},
    {false, 24, 96, 16}, {false, 24, 120, 17}, {false, 184, 96, 18}, {false, 24, 72, 19},
};

// The series' mark as the chart's legend draws it: a filled box, stippled
// for a dotted threshold line, with a dark outline so that yellow and white
// show on the dialog's grey. Qt greys the icon of a disabled box by itself.
QIcon swatch(const SeriesStyle& style) {
    // 16×12 to match the icon size set on each box; the transparent fill keeps the corners clear.
    QPixmap mark(16, 12);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    const QColor colour(style.colour.r, style.colour.g, style.colour.b);
    // The 14×10 fill leaves a one-pixel margin for the outline; Dense4Pattern gives the stipple.
    p.fillRect(QRect(1, 1, 14, 10), style.dotted ? QBrush(colour, Qt::Dense4Pattern) : QBrush(colour));
    p.setPen(QColor(0x30, 0x30, 0x30));
    // QRect(0, 0, 15, 11) drawn with a one-pixel pen covers exactly the outer 16×12 pixels.
    p.drawRect(QRect(0, 0, 15, 11));
    // Painting must end before the pixmap is turned into an icon.
    p.end();
    return QIcon(mark);
}

}  // namespace

ChannelSelectDialog::ChannelSelectDialog(int graph, const SeriesActivity& active, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("TChannelSelectDialog"));
    setWindowTitle(graph == 1 ? QStringLiteral("Graph 1 channel select") : QStringLiteral("Graph 2 channel select"));
    // Fixed size because every child is placed by absolute geometry below.
    setFixedSize(378, 351);
    QPalette pal = palette();
    // The window background takes the button colour.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    QFont bold = font();
    bold.setBold(true);
    QFont normal = font();
    normal.setBold(false);
    // Both groups share one size and a bold title; the boxes inside are set back to the normal
    // font.
    auto group = [&](const char* title, int y) {
        auto* g = new QGroupBox(QString::fromLatin1(title), this);
        g->setGeometry(16, y, 345, 145);
        g->setFont(bold);
        return g;
    };
    QGroupBox* measured = group(" Measured Values ", 8);
    QGroupBox* thresholds = group(" Threshold Values ", 160);

    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const BoxPlace& place = kPlaces[i];
        const SeriesStyle& style = kChartSeriesStyles[place.series];
        QWidget* parent = place.measured ? measured : thresholds;
        // Plain text in the dialog's own colours, readable and greyed when disabled;
        // the colour is the swatch's.
        auto* box = new QCheckBox(QString::fromLatin1(style.title), parent);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        // Raised two pixels; 150 wide leaves room for icon and title.
        box->setGeometry(place.x, place.y - 2, 150, 21);
        box->setFont(normal);
        box->setIcon(swatch(style));
        box->setIconSize(QSize(16, 12));
        boxes_[i] = box;
        series_[i] = place.series;
        // Connected before setChecked, so each initial check already runs CheckBoxClick; boxes not
        // yet built are null there and count as unchecked.
        connect(box, &QCheckBox::stateChanged, this, &ChannelSelectDialog::CheckBoxClick);
        box->setChecked(active[place.series]);
    }
    // One more pass once every box exists, so the enabling reflects the complete initial set.
    CheckBoxClick();

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setGeometry(111, 316, 75, 25);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setGeometry(191, 316, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ChannelSelectDialog::CheckBoxClick() {
    std::array<bool, kChannels> checked{};
    // Indexed by box position over the first kChannels boxes; a null box counts as unchecked and
    // is left alone below.
    for (std::size_t i = 0; i < kChannels; ++i) checked[i] = boxes_[i] && boxes_[i]->isChecked();
    const auto enabled = measuredBoxesEnabled(checked);
    for (std::size_t i = 0; i < kChannels; ++i)
        if (boxes_[i]) boxes_[i]->setEnabled(enabled[i]);
}

SeriesActivity ChannelSelectDialog::chosen() const {
    SeriesActivity a{};
    // Each box writes only its own series; any series without a box stays false.
    for (std::size_t i = 0; i < boxes_.size(); ++i) a[series_[i]] = boxes_[i]->isChecked();
    applyPlaceholderRule(a);
    return a;
}

std::optional<SeriesActivity> ChannelSelectDialog::choose(int graph, const SeriesActivity& active, QWidget* owner) {
    ChannelSelectDialog dialog(graph, active, owner);
    // Without an owner the dialog keeps the position Qt gives it.
    if (owner) {
        // Frame geometry is used so the centring includes the window frame.
        QRect r = dialog.frameGeometry();
        r.moveCenter(owner->frameGeometry().center());
        dialog.move(r.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

}  // namespace voltaris
