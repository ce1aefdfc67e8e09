#include "gui/ChannelSelectDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace voltaris {

namespace {

struct BoxPlace {
    bool measured;  // in " Measured Values ", else " Threshold Values "
    int x, y;
    std::size_t series;
};

// CheckBox1 .. CheckBox19 in order.
constexpr BoxPlace kPlaces[19] = {
    {true, 24, 24, 0},   {true, 192, 24, 1},   {true, 24, 48, 2},    {true, 192, 48, 3},   {true, 24, 72, 4},
    {true, 192, 72, 5},  {true, 24, 96, 6},    {true, 192, 96, 7},   {true, 24, 120, 8},   {true, 192, 120, 9},
    {false, 24, 24, 11}, {false, 24, 48, 12},  {false, 184, 24, 13}, {false, 184, 48, 14}, {false, 184, 72, 15},
    {false, 24, 96, 16}, {false, 24, 120, 17}, {false, 184, 96, 18}, {false, 24, 72, 19},
};

QColor qcolor(Rgb c) { return {c.r, c.g, c.b}; }

bool isLight(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 140; }

// A check box whose caption, in a light series colour, gets a dark outline:
// yellow, white or lime letters alone vanish on the dialog's light grey.
class OutlinedCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString caption = opt.text;
        opt.text.clear();
        p.drawControl(QStyle::CE_CheckBox, opt);
        const QRect r = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
        QPainterPath path;
        path.addText(r.left() + 2, r.top() + (r.height() + fontMetrics().ascent() - fontMetrics().descent()) / 2.0,
                     font(), caption);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        p.strokePath(path, QPen(QColor(0x30, 0x38, 0x42), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(path, fill);
    }
};

}  // namespace

ChannelSelectDialog::ChannelSelectDialog(int graph, const SeriesActivity& active, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("TChannelSelectDialog"));
    setWindowTitle(graph == 1 ? QStringLiteral("Graph 1 channel select") : QStringLiteral("Graph 2 channel select"));
    setFixedSize(378, 351);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    QFont bold = font();
    bold.setBold(true);
    QFont normal = font();
    normal.setBold(false);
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
        const QString title = QString::fromLatin1(style.title);
        QCheckBox* box = isLight(style.colour) ? new OutlinedCheckBox(title, parent) : new QCheckBox(title, parent);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setGeometry(place.x, place.y - 2, 150, 21);
        box->setFont(normal);
        // The caption in the series' colour; light colours get a dark backing.
        QPalette bp = box->palette();
        bp.setColor(QPalette::Active, QPalette::WindowText, qcolor(style.colour));
        bp.setColor(QPalette::Inactive, QPalette::WindowText, qcolor(style.colour));
        box->setPalette(bp);
        boxes_[i] = box;
        series_[i] = place.series;
        connect(box, &QCheckBox::stateChanged, this, &ChannelSelectDialog::CheckBoxClick);
        box->setChecked(active[place.series]);
    }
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
    for (std::size_t i = 0; i < kChannels; ++i) checked[i] = boxes_[i] && boxes_[i]->isChecked();
    const auto enabled = measuredBoxesEnabled(checked);
    for (std::size_t i = 0; i < kChannels; ++i)
        if (boxes_[i]) boxes_[i]->setEnabled(enabled[i]);
}

SeriesActivity ChannelSelectDialog::chosen() const {
    SeriesActivity a{};
    for (std::size_t i = 0; i < boxes_.size(); ++i) a[series_[i]] = boxes_[i]->isChecked();
    applyPlaceholderRule(a);
    return a;
}

std::optional<SeriesActivity> ChannelSelectDialog::choose(int graph, const SeriesActivity& active, QWidget* owner) {
    ChannelSelectDialog dialog(graph, active, owner);
    if (owner) {
        QRect r = dialog.frameGeometry();
        r.moveCenter(owner->frameGeometry().center());
        dialog.move(r.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

}  // namespace voltaris
