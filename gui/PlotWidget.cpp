#include "gui/PlotWidget.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/Look.h"

namespace voltaris {

namespace {

constexpr int kPad = 6;
constexpr int kTick = 4;
constexpr int kSwatchWidth = 16, kSwatchHeight = 9, kSwatchGap = 4, kEntryGap = 12;
constexpr double kSlop = 3;  // pixels a press may wander and still be a click
constexpr double kGrab = 4;  // pixels beside a cursor line where a press takes it
constexpr double kSnap = 4;  // pixels from a crossing mark where a cursor sits on it
constexpr double kMarkHalf = 4;  // half the width of a crossing mark
constexpr int kMaxTicks = 8;
// Pixels further out are clipped anyway; keeps wild values (NaN too) away from the rasteriser's integer maths.
constexpr double kFar = 1e6;
double bounded(double pixel) { return pixel > kFar ? kFar : pixel > -kFar ? pixel : -kFar; }

// A span that can be divided by: finite bounds, in order and apart.
AxisRange ordered(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return {0, 1};
    if (b < a) std::swap(a, b);
    if (!(b > a)) {
        const double half = std::max(0.5, std::abs(a) * 1e-9);  // ±0.5 alone vanishes far from zero
        return {a - half, a + half};
    }
    return {a, b};
}

// Round 1, 2 or 5 × 10^k steps, as many as fit in maxCount ticks.
std::vector<double> niceTicks(AxisRange r, int maxCount) {
    const double span = r.max - r.min;
    if (!std::isfinite(span) || span <= 0) return {};
    const double magnitude = std::pow(10.0, std::floor(std::log10(span / maxCount)));
    double step = magnitude, first = 0, last = 0;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        first = std::ceil(r.min / step - 1e-9);
        last = std::floor(r.max / step + 1e-9);
        if (last - first + 1 <= maxCount) break;
    }
    // Counted, not stepped: far from zero, first + 1 may equal first.
    std::vector<double> ticks;
    for (int i = 0; i <= std::min(last - first, double(maxCount)); ++i) {
        const double k = first + i;
        ticks.push_back(k == 0 ? 0.0 : k * step);  // no "-0.00"
    }
    return ticks;
}

QString wholeNumber(double v) { return std::abs(v) < 0.5 ? QString() : QString::number(v, 'f', 0); }

QString yLabel(double v) { return QString::number(v, 'f', 2); }

double toPixelX(double v, AxisRange r, const QRect& plot) {
    return plot.left() + (v - r.min) * plot.width() / (r.max - r.min);
}
double toPixelY(double v, AxisRange r, const QRect& plot) {
    return plot.top() + plot.height() - (v - r.min) * plot.height() / (r.max - r.min);
}

}  // namespace

// Silver with black ink, as bench instruments draw, on a light desktop; a
// dark plot on a dark one, where the series' dark colours are lightened
// just enough to stand out and keep their hue.
PlotInk PlotInk::of(const QPalette& palette) {
    PlotInk ink;
    ink.dark = isDark(palette);
    if (!ink.dark) return ink;
    ink.background = QColor(0x2B, 0x30, 0x36);
    ink.grid = QColor(0x42, 0x49, 0x51);
    ink.frame = QColor(0x8A, 0x94, 0x9E);
    ink.text = palette.color(QPalette::WindowText);
    ink.cursor = QColor(0xE6, 0xE9, 0xEC);
    ink.cursorText = Qt::black;
    ink.cursorSpan = QColor(255, 255, 255, 28);
    ink.marker = QColor(0x9C, 0xA8, 0xE8);
    ink.tagFill = QColor(0x1B, 0x1F, 0x24, 210);
    ink.tagText = QColor(0xC8, 0xD0, 0xF4);
    ink.level = QColor(0xFF, 0xA8, 0x4C);
    return ink;
}

QColor PlotInk::series(const QColor& colour) const { return dark ? readableOn(colour, background, 3.0) : colour; }

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent), xFormatter_(wholeNumber), menu_(new QMenu(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);         // every pixel is painted
    setContextMenuPolicy(Qt::PreventContextMenu);  // a right press is ours: the menu or a pan
    setMouseTracking(true);                        // the pointer shows where a cursor line can be taken
    setFocusPolicy(Qt::ClickFocus);                // Escape after a zoom or a pan
    ink_ = PlotInk::of(palette());
}

void PlotWidget::setSeriesCount(int count) {
    series_.resize(static_cast<std::size_t>(std::max(0, count)));
    update();
}

void PlotWidget::setSeriesStyle(int index, const QString& title, const QColor& colour, int width, bool dotted) {
    if (index < 0 || index >= seriesCount()) return;
    Series& s = series_[static_cast<std::size_t>(index)];
    s.title = title;
    s.colour = colour;
    s.drawn = ink_.series(colour);
    s.width = std::max(1, width);
    s.dotted = dotted;
    s.titleWidth = fontMetrics().horizontalAdvance(title);
    update();
}

void PlotWidget::setSeriesActive(int index, bool active) {
    if (index < 0 || index >= seriesCount()) return;
    series_[static_cast<std::size_t>(index)].active = active;
    update();
}

bool PlotWidget::isSeriesActive(int index) const {
    return index >= 0 && index < seriesCount() && series_[static_cast<std::size_t>(index)].active;
}

void PlotWidget::setSeriesData(int index, std::vector<QPointF>&& points) {
    if (index < 0 || index >= seriesCount()) return;
    series_[static_cast<std::size_t>(index)].points = std::move(points);
}

std::vector<QPointF> PlotWidget::seriesData(int index) const {
    return index < 0 || index >= seriesCount() ? std::vector<QPointF>{}
                                               : series_[static_cast<std::size_t>(index)].points;
}

void PlotWidget::setLegendRoomFor(std::vector<int> series) {
    legendRoom_ = std::move(series);
    update();
}

void PlotWidget::setNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    update();
}

std::size_t PlotWidget::seriesPoints(int index) const {
    return index < 0 || index >= seriesCount() ? 0 : series_[static_cast<std::size_t>(index)].points.size();
}

void PlotWidget::setYRange(double min, double max) {
    yFixed_ = ordered(min, max);
    if (!zoomed_) yView_ = yFixed_;
    update();
}

void PlotWidget::setFullXRange(std::optional<AxisRange> range) {
    if (range) range = ordered(range->min, range->max);
    fullX_ = range;
    update();
}

AxisRange PlotWidget::autoXRange() const {
    if (fullX_) return *fullX_;
    bool any = false;
    double lo = 0, hi = 0;
    for (const Series& s : series_) {
        if (!s.active || s.points.empty()) continue;
        const double a = s.points.front().x(), b = s.points.back().x();
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    return any ? ordered(lo, hi) : emptyX_;
}

AxisRange PlotWidget::xRange() const { return zoomed_ ? xView_ : autoXRange(); }

void PlotWidget::setXRange(double min, double max) {
    xView_ = ordered(min, max);
    zoomed_ = true;
    update();
}

void PlotWidget::resetZoom() {
    zoomed_ = false;
    yView_ = yFixed_;
    update();
}

void PlotWidget::setXLabelFormatter(std::function<QString(double)> formatter) {
    xFormatter_ = formatter ? std::move(formatter) : wholeNumber;
    update();
}

void PlotWidget::setCursorLine(Line which, std::optional<double> x) {
    if (x && !std::isfinite(*x)) x.reset();
    cursors_[which == Line::A ? 0 : 1] = x;
    update();
}

void PlotWidget::clearCursorLines() {
    cursors_ = {};
    update();
}

void PlotWidget::showAll() {
    const bool was = zoomed_;
    resetZoom();
    if (was) emit unzoomed();
}

void PlotWidget::setInputEnabled(bool enabled) {
    inputEnabled_ = enabled;
    if (!enabled && gesture_ != Gesture::None) {
        gesture_ = Gesture::None;
        update();  // takes the rubber band away
    }
}

template <class Shown>
std::vector<std::vector<std::pair<int, int>>> PlotWidget::legendRows(Shown shown, std::vector<int>* rowWidths) const {
    const int available = std::max(1, width() - 2 * kPad);
    std::vector<std::vector<std::pair<int, int>>> rows;  // series index, entry width
    std::vector<int> widths;
    for (int i = 0; i < seriesCount(); ++i) {
        if (!shown(i)) continue;
        const int w = kSwatchWidth + kSwatchGap + series_[static_cast<std::size_t>(i)].titleWidth;
        if (rows.empty() || widths.back() + kEntryGap + w > available) {
            rows.emplace_back();
            widths.push_back(-kEntryGap);
        }
        rows.back().emplace_back(i, w);
        widths.back() += kEntryGap + w;
    }
    if (rowWidths) *rowWidths = std::move(widths);
    return rows;
}

// The legend is laid out first, from the bottom up, so that every active
// series keeps its entry however many rows that takes (at least the rows its
// room needs); the plot gets the rest.
PlotWidget::Arrangement PlotWidget::arrange() const {
    const QFontMetrics fm = fontMetrics();
    const int rowHeight = fm.height() + 2;
    const int available = std::max(1, width() - 2 * kPad);

    std::vector<int> rowWidths;
    const auto rows = legendRows([this](int i) { return series_[static_cast<std::size_t>(i)].active; }, &rowWidths);

    Arrangement a;
    const auto inRoom = [this](int i) {
        return std::find(legendRoom_.begin(), legendRoom_.end(), i) != legendRoom_.end();
    };
    const int roomRows = legendRoom_.empty() ? 0 : static_cast<int>(legendRows(inRoom, nullptr).size());
    const int rowCount = std::max(static_cast<int>(rows.size()), roomRows);
    const int legendHeight = rowCount * rowHeight;
    // The entries at the top of the room, close to the plot.
    a.legend = QRect(kPad, height() - kPad - legendHeight, available, legendHeight);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        int x = a.legend.left() + (available - rowWidths[r]) / 2;
        for (const auto& [index, w] : rows[r]) {
            a.entries.emplace_back(index, QRect(x, a.legend.top() + static_cast<int>(r) * rowHeight, w, rowHeight));
            x += w + kEntryGap;
        }
    }

    const int yLabelWidth = std::max({fm.horizontalAdvance(yLabel(yView_.min)),
                                      fm.horizontalAdvance(yLabel(yView_.max)), fm.horizontalAdvance(yLabel(0))});
    const int left = kPad + yLabelWidth + kTick + 2;
    // A row above the frame for the note, always, so that the plot keeps its
    // size; the top y label stands half in it.
    const int top = kPad + fm.height() + 2;
    // The last x label is kept inside the widget, so the right side needs only a little room.
    const int right = width() - kPad - fm.horizontalAdvance(QStringLiteral("00"));
    const int bottom = a.legend.top() - (legendHeight > 0 ? 4 : 0) - fm.height() - kTick - 2;
    a.plot = QRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
    return a;
}

std::vector<double> PlotWidget::xTicks(const QRect& plot) const {
    const AxisRange x = xRange();
    const QFontMetrics fm = fontMetrics();
    const int labelWidth = std::max({fm.horizontalAdvance(xFormatter_(x.min)), fm.horizontalAdvance(xFormatter_(x.max)),
                                     fm.horizontalAdvance(QStringLiteral("000"))});
    return niceTicks(x, std::clamp(plot.width() / (labelWidth + 16), 2, kMaxTicks));
}

std::vector<double> PlotWidget::yTicks(const QRect& plot) const {
    return niceTicks(yView_, std::clamp(plot.height() / (2 * fontMetrics().height()), 2, kMaxTicks));
}

QStringList PlotWidget::xTickLabels() const {
    QStringList labels;
    for (const double v : xTicks(arrange().plot)) labels << xFormatter_(v);
    return labels;
}

QList<PlotWidget::LegendEntry> PlotWidget::legendEntries() const {
    QList<LegendEntry> entries;
    for (const auto& [index, box] : arrange().entries)
        entries.append({series_[static_cast<std::size_t>(index)].title, box});
    return entries;
}

QRectF PlotWidget::plotArea() const { return QRectF(arrange().plot); }

QPointF PlotWidget::toPixel(QPointF value) const {
    const QRect plot = arrange().plot;
    return {toPixelX(value.x(), xRange(), plot), toPixelY(value.y(), yView_, plot)};
}

QPointF PlotWidget::toValue(QPointF pixel) const {
    const QRect plot = arrange().plot;
    const AxisRange x = xRange();
    return {x.min + (pixel.x() - plot.left()) * (x.max - x.min) / plot.width(),
            yView_.min + (plot.top() + plot.height() - pixel.y()) * (yView_.max - yView_.min) / plot.height()};
}

void PlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Arrangement a = arrange();
    const QRect& plot = a.plot;
    const AxisRange x = xRange();
    const std::vector<double> xt = xTicks(plot), yt = yTicks(plot);
    const QFontMetrics fm = fontMetrics();

    p.fillRect(rect(), ink_.background);
    p.setPen(ink_.grid);
    for (const double v : xt) {
        const int px = qRound(toPixelX(v, x, plot));
        p.drawLine(px, plot.top(), px, plot.top() + plot.height());
    }
    for (const double v : yt) {
        const int py = qRound(toPixelY(v, yView_, plot));
        p.drawLine(plot.left(), py, plot.left() + plot.width(), py);
    }

    p.setClipRect(plot.adjusted(0, 0, 1, 1));
    for (const Series& s : series_)
        if (s.active) paintSeries(p, s, plot, x);
    paintMarkers(p, plot, x);
    paintCrossingMarks(p, plot, x);
    paintLevelLine(p, plot);
    paintCursorLines(p, plot, x);
    p.setClipping(false);

    // The frame after the data, so lines along the edges do not hide it.
    p.setPen(ink_.frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    p.setPen(ink_.text);
    for (const double v : yt) {
        const int py = qRound(toPixelY(v, yView_, plot));
        p.drawLine(plot.left() - kTick, py, plot.left(), py);
        p.drawText(QRect(0, py - fm.height() / 2, plot.left() - kTick - 2, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, yLabel(v));
    }
    const int baseline = plot.top() + plot.height() + kTick + 1 + fm.ascent();
    int lastRight = std::numeric_limits<int>::min() / 2;
    for (const double v : xt) {
        const int px = qRound(toPixelX(v, x, plot));
        p.drawLine(px, plot.top() + plot.height(), px, plot.top() + plot.height() + kTick);
        const QString text = xFormatter_(v);
        const int w = fm.horizontalAdvance(text);
        const int left = std::clamp(px - w / 2, 0, std::max(0, width() - w));
        if (text.isEmpty() || left < lastRight + 4) continue;  // a label too long for its tick space
        p.drawText(left, baseline, text);
        lastRight = left + w;
    }

    for (const auto& [index, box] : a.entries) {
        const Series& s = series_[static_cast<std::size_t>(index)];
        const QRect swatch(box.left() + 1, box.center().y() - kSwatchHeight / 2, kSwatchWidth - 2, kSwatchHeight);
        // Dotted series get a stippled mark; the dark outline keeps yellow and white visible on silver.
        const QColor& colour = s.drawn;
        p.fillRect(swatch, s.dotted ? QBrush(colour, Qt::Dense4Pattern) : QBrush(colour));
        p.setPen(ink_.frame);
        p.drawRect(swatch.adjusted(-1, -1, 0, 0));
        p.setPen(ink_.text);
        p.drawText(box.left() + kSwatchWidth + kSwatchGap, box.top() + (box.height() - fm.height()) / 2 + fm.ascent(),
                   s.title);
    }

    // Right-aligned above the frame, clear of the data and the cursor letters.
    if (!note_.isEmpty())
        p.drawText(QRect(plot.left(), kPad - 1, plot.width(), plot.top() - kPad), Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(note_, Qt::ElideRight, plot.width()));

    if (gesture_ == Gesture::Zoom && moved_) {
        p.setPen(QPen(ink_.text, 1, Qt::DashLine));
        p.setBrush(QColor(255, 255, 255, 60));
        p.drawRect(QRectF(pressAt_, mouseAt_).normalized().intersected(QRectF(plot)));
    }
}

void PlotWidget::paintSeries(QPainter& p, const Series& s, const QRect& plot, AxisRange x) const {
    if (s.points.empty()) return;
    const auto byX = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
    // What is in view, and one point either side so that lines run on to the frame.
    auto first = std::lower_bound(s.points.begin(), s.points.end(), QPointF(x.min, 0), byX);
    auto last = std::upper_bound(first, s.points.end(), QPointF(x.max, 0), byX);
    if (first != s.points.begin()) --first;
    if (last != s.points.end()) ++last;

    const double sx = plot.width() / (x.max - x.min), sy = plot.height() / (yView_.max - yView_.min);
    const double x0 = plot.left(), y0 = plot.top() + plot.height();
    scratch_.clear();
    for (auto it = first; it != last; ++it)
        scratch_.emplace_back(bounded(x0 + (it->x() - x.min) * sx), bounded(y0 - (it->y() - yView_.min) * sy));
    const QColor& colour = s.drawn;
    if (scratch_.size() == 1) {
        p.setPen(QPen(colour, s.width));
        p.drawPoint(scratch_.front());
        return;
    }
    const int n = static_cast<int>(scratch_.size());
    if (s.dotted || s.width <= 1) {
        p.setPen(QPen(colour, s.width, s.dotted ? Qt::DotLine : Qt::SolidLine));
        p.drawPolyline(scratch_.data(), n);
        return;
    }
    // A wide solid pen goes through Qt's slow stroker, five times the cost of
    // a thin one. The same line drawn thin, shifted right and down by each
    // pixel of the width, looks alike at a fraction of the time.
    p.setPen(QPen(colour, 1));
    for (int dx = 0; dx < s.width; ++dx)
        for (int dy = 0; dy < s.width; ++dy) {
            if (dx > 0 && dy > 0) continue;  // the corners add nothing a line needs
            p.save();
            p.translate(dx - (s.width - 1) / 2.0, dy - (s.width - 1) / 2.0);
            p.drawPolyline(scratch_.data(), n);
            p.restore();
        }
}

void PlotWidget::setMarkers(std::vector<Marker> markers) {
    markers_ = std::move(markers);
    update();
}

namespace {

constexpr int kMarkerRows = 4;
constexpr int kLabelGap = 4;  // pixels between a label and what is beside it

}  // namespace

std::vector<PlotWidget::MarkerLabel> PlotWidget::markerLabels() const { return markerLabels(arrange().plot, xRange()); }

std::array<std::optional<QRect>, 2> PlotWidget::cursorTags() const { return cursorTags(arrange().plot, xRange()); }

// Each text takes the first row where it fits whole, beside its line (left
// of it near the right edge); where none has room for it, the row with the
// most room gets it shortened, if at least a letter and "…" fit. A label is
// never wider than a third of the plot, so one long text leaves room for the
// next ones.
std::vector<PlotWidget::MarkerLabel> PlotWidget::markerLabels(const QRect& plot, AxisRange x) const {
    const QFontMetrics fm = fontMetrics();
    const int rowHeight = fm.height() + 1;
    const int rows = std::clamp(plot.height() / (3 * rowHeight), 1, kMarkerRows);
    const int widest = std::max(plot.width() / 3, 1), narrowest = fm.horizontalAdvance(QStringLiteral("M…")) + 4;
    std::vector<QRect> taken;
    for (const auto& tag : cursorTags(plot, x))
        if (tag) taken.push_back(*tag);
    std::vector<std::pair<double, const Marker*>> inView;
    for (const Marker& m : markers_) {
        const double px = toPixelX(m.x, x, plot);
        if (px >= plot.left() - 0.5 && px <= plot.right() + 1.5) inView.emplace_back(px, &m);
    }
    std::stable_sort(inView.begin(), inView.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<MarkerLabel> out;
    for (const auto& [px, m] : inView) {
        const int at = std::min(qRound(px), plot.right());  // the last at the frame
        const int want = std::min(fm.horizontalAdvance(m->text) + 4, widest);
        // The room from the line to the next thing in the row.
        const auto roomIn = [&](int row, bool leftOfLine) {
            const int top = plot.top() + 2 + row * rowHeight;
            int from = leftOfLine ? plot.left() : at + 2, to = leftOfLine ? at - 2 : plot.right();
            for (const QRect& t : taken) {
                if (t.bottom() < top || t.top() > top + fm.height() - 1) continue;
                if (leftOfLine && t.right() + kLabelGap > from && t.left() <= to) from = t.right() + kLabelGap;
                if (!leftOfLine && t.right() + kLabelGap > from && t.left() <= from) return QRect();
                if (!leftOfLine && t.left() > from) to = std::min(to, t.left() - kLabelGap);
            }
            if (to <= from) return QRect();
            const int w = std::min(want, to - from);
            return QRect(leftOfLine ? to - w : from, top, w, fm.height());
        };
        QRect best;
        const bool leftOfLine = at + 2 + std::min(want, narrowest * 3) > plot.right();
        for (int row = 0; row < rows && best.width() < want; ++row) {
            const QRect r = roomIn(row, leftOfLine);
            if (r.width() > best.width()) best = r;
        }
        if (best.width() < std::min(want, narrowest)) continue;
        out.push_back({best, fm.elidedText(m->text, Qt::ElideRight, best.width() - 4), m->text});
        taken.push_back(best);
    }
    return out;
}

void PlotWidget::paintMarkers(QPainter& p, const QRect& plot, AxisRange x) const {
    p.setPen(QPen(ink_.marker, 1, Qt::DashLine));
    for (const Marker& m : markers_) {
        const double px = toPixelX(m.x, x, plot);
        if (px < plot.left() - 0.5 || px > plot.right() + 1.5) continue;
        p.drawLine(qRound(px), plot.top(), qRound(px), plot.bottom());
    }
    for (const MarkerLabel& l : markerLabels(plot, x)) {
        p.fillRect(l.box, ink_.tagFill);
        p.setPen(ink_.tagText);
        p.drawText(l.box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, l.shown);
    }
}

void PlotWidget::setCrossingMarks(std::vector<CrossingMark> marks) {
    crossingMarks_ = std::move(marks);
    update();
}

// Filled in the channel's colour with the frame's outline, so that yellow
// and white marks show on silver too.
void PlotWidget::paintCrossingMarks(QPainter& p, const QRect& plot, AxisRange x) const {
    if (crossingMarks_.empty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink_.frame, 1));
    for (const CrossingMark& m : crossingMarks_) {
        const double px = toPixelX(m.x, x, plot), py = bounded(toPixelY(m.y, yView_, plot));
        if (px < plot.left() - kMarkHalf || px > plot.right() + kMarkHalf) continue;
        const double tip = m.rising ? -kMarkHalf : kMarkHalf;
        const QPointF triangle[] = {{px, py + tip}, {px - kMarkHalf, py - tip}, {px + kMarkHalf, py - tip}};
        p.setBrush(ink_.series(m.colour));
        p.drawPolygon(triangle, 3);
    }
    p.restore();
}

double PlotWidget::snappedToCrossing(double at) const {
    const QRect plot = arrange().plot;
    const AxisRange x = xRange();
    const double pixel = toPixelX(at, x, plot);
    double best = at, bestDistance = kSnap;
    for (const CrossingMark& m : crossingMarks_) {
        const double d = std::abs(toPixelX(m.x, x, plot) - pixel);
        if (d <= bestDistance) {
            best = m.x;
            bestDistance = d;
        }
    }
    return best;
}

std::array<std::optional<QRect>, 2> PlotWidget::cursorTags(const QRect& plot, AxisRange x) const {
    const QFontMetrics fm = fontMetrics();
    const int tagWidth = fm.horizontalAdvance(QStringLiteral("B")) + 6, tagHeight = fm.height() + 1;
    std::array<std::optional<QRect>, 2> tags;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!cursors_[i]) continue;
        const double px = toPixelX(*cursors_[i], x, plot);
        if (px < plot.left() - 0.5 || px > plot.right() + 1.5) continue;  // out of view
        const int at = qRound(px);
        // Beside the line, inside the plot: to the left of a line near the
        // right edge, and B below A where they would overlap.
        const int tagLeft = at + 1 + tagWidth <= plot.right() ? at + 1 : at - tagWidth;
        QRect tag(tagLeft, plot.top() + 1, tagWidth, tagHeight);
        if (i == 1 && tags[0] && tag.intersects(*tags[0])) tag.translate(0, tagHeight + 2);
        tags[i] = tag;
    }
    return tags;
}

// The span between the lines lightly shaded, each line with its letter at the top.
void PlotWidget::paintCursorLines(QPainter& p, const QRect& plot, AxisRange x) const {
    std::array<std::optional<double>, 2> px;
    for (std::size_t i = 0; i < 2; ++i)
        if (cursors_[i]) px[i] = toPixelX(*cursors_[i], x, plot);
    if (px[0] && px[1]) {
        const double left = std::clamp(std::min(*px[0], *px[1]), double(plot.left()), double(plot.right()));
        const double right = std::clamp(std::max(*px[0], *px[1]), double(plot.left()), double(plot.right()));
        p.fillRect(QRectF(left, plot.top(), right - left, plot.height()), ink_.cursorSpan);
    }
    const auto tags = cursorTags(plot, x);
    for (std::size_t i = 0; i < 2; ++i) {
        if (!tags[i]) continue;
        const int at = qRound(*px[i]);
        p.setPen(QPen(ink_.cursor, 1));
        p.drawLine(at, plot.top(), at, plot.top() + plot.height());
        p.fillRect(*tags[i], ink_.cursor);
        p.setPen(ink_.cursorText);
        p.drawText(*tags[i], Qt::AlignCenter, i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
    }
}

QString PlotWidget::markerTextsAt(QPoint at) const {
    const QRect plot = arrange().plot;
    const AxisRange x = xRange();
    QStringList texts;
    for (const MarkerLabel& l : markerLabels(plot, x))
        if (l.box.contains(at)) texts.append(l.text);
    if (texts.isEmpty() && plot.contains(at))
        for (const Marker& m : markers_)
            if (std::abs(toPixelX(m.x, x, plot) - at.x()) <= kGrab) texts.append(m.text);
    return texts.join(QLatin1Char('\n'));
}

// Over a marker its texts, elsewhere the widget's own tooltip.
bool PlotWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const QString texts = markerTextsAt(help->pos()); !texts.isEmpty()) {
            QToolTip::showText(help->globalPos(), texts, this);
            return true;
        }
    }
    return QWidget::event(event);
}

std::optional<std::size_t> PlotWidget::cursorLineNear(double pixelX) const {
    const QRect plot = arrange().plot;
    const AxisRange x = xRange();
    std::optional<std::size_t> best;
    double bestDistance = kGrab;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!cursors_[i]) continue;
        const double d = std::abs(toPixelX(*cursors_[i], x, plot) - pixelX);
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// The dragged line keeps its distance to the pointer but stays in the plot,
// where it can be seen and taken again.
void PlotWidget::moveCursorLine(double pixelX) {
    const QRectF plot(arrange().plot);
    const double to = std::clamp(pixelX + grabOffset_, plot.left(), plot.right());
    cursors_[draggedCursor_] = snappedToCrossing(toValue({to, plot.center().y()}).x());
    update();
    emit cursorLinesChanged();
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
    if (!inputEnabled_ || gesture_ != Gesture::None || levelDrag_) return;
    if (startLevelDrag(event)) return;
    const Arrangement a = arrange();
    pressAt_ = mouseAt_ = event->position();
    pressInPlot_ = QRectF(a.plot).contains(pressAt_);
    moved_ = false;
    if (event->button() == Qt::LeftButton) {
        const Qt::KeyboardModifiers keys = event->modifiers();
        if (pressInPlot_ && (keys & (Qt::ControlModifier | Qt::ShiftModifier))) {
            gesture_ = Gesture::Cursor;
            draggedCursor_ = (keys & Qt::ControlModifier) ? 0 : 1;
            grabOffset_ = 0;
            moveCursorLine(pressAt_.x());
        } else if (const auto near = pressInPlot_ ? cursorLineNear(pressAt_.x()) : std::nullopt) {
            gesture_ = Gesture::Cursor;
            draggedCursor_ = *near;
            grabOffset_ = toPixelX(*cursors_[*near], xRange(), a.plot) - pressAt_.x();
        } else if (pressInPlot_)
            gesture_ = Gesture::Zoom;
        else if (a.legend.contains(pressAt_.toPoint()))
            gesture_ = Gesture::Legend;
    } else if (event->button() == Qt::RightButton) {
        gesture_ = Gesture::Right;
        pressX_ = xRange();
        pressY_ = yView_;
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    if (levelDrag_) return moveLevelLine(event->position().y());
    if (gesture_ == Gesture::None && hoverLevelLine(event->position())) return;
    if (gesture_ == Gesture::None) {
        const bool over = inputEnabled_ && QRectF(arrange().plot).contains(event->position()) &&
                          cursorLineNear(event->position().x());
        if (over != (cursor().shape() == Qt::SplitHCursor)) {
            if (over)
                setCursor(Qt::SplitHCursor);
            else
                unsetCursor();
        }
        return;
    }
    mouseAt_ = event->position();
    if (!moved_ && (mouseAt_ - pressAt_).manhattanLength() < kSlop) return;
    moved_ = true;
    if (gesture_ == Gesture::Right) panTo(mouseAt_);
    if (gesture_ == Gesture::Zoom) update();
    if (gesture_ == Gesture::Cursor) moveCursorLine(mouseAt_.x());
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (levelDrag_ && event->button() == Qt::LeftButton) {
        moveLevelLine(event->position().y());
        levelDrag_ = false;
        emit levelLineDropped(*level_);
        return;
    }
    const Gesture g = gesture_;
    if (g == Gesture::None || event->button() != (g == Gesture::Right ? Qt::RightButton : Qt::LeftButton)) return;
    gesture_ = Gesture::None;
    mouseAt_ = event->position();
    moved_ = moved_ || (mouseAt_ - pressAt_).manhattanLength() >= kSlop;
    switch (g) {
        case Gesture::Zoom:
            if (moved_) finishZoom(mouseAt_);
            update();
            break;
        case Gesture::Legend:
            if (arrange().legend.contains(mouseAt_.toPoint())) emit legendClicked();
            break;
        case Gesture::Cursor:
            if (moved_) moveCursorLine(mouseAt_.x());
            break;
        case Gesture::Right:
            if (!moved_) {
                menuX_.reset();
                if (pressInPlot_) menuX_ = toValue(pressAt_).x();
                menu_->popup(event->globalPosition().toPoint());
            } else if (pressInPlot_) {
                panTo(mouseAt_);
                emit panned();
            }
            break;
        case Gesture::None:
            break;
    }
}

// Escape drops a gesture in progress, else returns to the whole data.
void PlotWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (gesture_ != Gesture::None) {
        gesture_ = Gesture::None;
        update();
    } else if (inputEnabled_) {
        showAll();
    }
    event->accept();
}

// Both axes follow the mouse from where it was pressed; the view is fixed from then on.
void PlotWidget::panTo(QPointF at) {
    if (!pressInPlot_) return;
    const QRect plot = arrange().plot;
    const double dx = (at.x() - pressAt_.x()) * (pressX_.max - pressX_.min) / plot.width();
    const double dy = (at.y() - pressAt_.y()) * (pressY_.max - pressY_.min) / plot.height();
    xView_ = {pressX_.min - dx, pressX_.max - dx};
    yView_ = {pressY_.min + dy, pressY_.max + dy};
    zoomed_ = true;
    update();
}

void PlotWidget::finishZoom(QPointF end) {
    if (end.x() <= pressAt_.x() - kSlop) {
        if (!zoomed_) return;
        resetZoom();
        emit unzoomed();
        return;
    }
    const QRectF plot(arrange().plot);
    const QPointF to(std::clamp(end.x(), plot.left(), plot.right()), std::clamp(end.y(), plot.top(), plot.bottom()));
    // Only a rectangle opened down and to the right zooms.
    if (to.x() - pressAt_.x() < kSlop || to.y() - pressAt_.y() < kSlop) return;
    const QPointF low = toValue({pressAt_.x(), to.y()}), high = toValue({to.x(), pressAt_.y()});
    xView_ = ordered(low.x(), high.x());
    yView_ = ordered(low.y(), high.y());
    zoomed_ = true;
    emit zoomed();
}

void PlotWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        const QFontMetrics fm = fontMetrics();
        for (Series& s : series_) s.titleWidth = fm.horizontalAdvance(s.title);
    }
    if (event->type() == QEvent::PaletteChange) {
        ink_ = PlotInk::of(palette());
        for (Series& s : series_) s.drawn = ink_.series(s.colour);
    }
    QWidget::changeEvent(event);
}

void PlotWidget::setLevelLine(std::optional<double> y) {
    if (y && !std::isfinite(*y)) y.reset();
    level_ = y;
    if (!level_) levelDrag_ = false;
    update();
}

void PlotWidget::paintLevelLine(QPainter& p, const QRect& plot) const {
    if (!level_) return;
    const double py = toPixelY(*level_, yView_, plot);
    if (py < plot.top() - 0.5 || py > plot.bottom() + 1.5) return;
    const int at = qRound(py);
    p.setPen(QPen(ink_.level, 1, Qt::DashLine));
    p.drawLine(plot.left(), at, plot.right(), at);
    const QFontMetrics fm = fontMetrics();
    const int w = fm.horizontalAdvance(QStringLiteral("T")) + 6, h = fm.height() + 1;
    // Above the line, or below it at the top of the plot.
    const int top = at - h >= plot.top() ? at - h : at + 1;
    const QRect tag(plot.right() - w, top, w, h);
    p.fillRect(tag, ink_.level);
    p.setPen(ink_.cursorText);
    p.drawText(tag, Qt::AlignCenter, QStringLiteral("T"));
}

bool PlotWidget::startLevelDrag(const QMouseEvent* event) {
    if (!level_ || event->button() != Qt::LeftButton || event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const QRect plot = arrange().plot;
    const QPointF at = event->position();
    if (!QRectF(plot).contains(at) || cursorLineNear(at.x())) return false;
    const double py = toPixelY(*level_, yView_, plot);
    if (std::abs(py - at.y()) > kGrab) return false;
    levelDrag_ = true;
    levelGrabOffset_ = py - at.y();
    return true;
}

// Kept inside the plot, where it can be seen and taken again.
void PlotWidget::moveLevelLine(double pixelY) {
    const QRectF plot(arrange().plot);
    const double to = std::clamp(pixelY + levelGrabOffset_, plot.top(), plot.bottom());
    level_ = toValue({plot.center().x(), to}).y();
    update();
    emit levelLineMoved(*level_);
}

bool PlotWidget::hoverLevelLine(QPointF at) {
    const QRect plot = arrange().plot;
    const bool over = inputEnabled_ && level_ && QRectF(plot).contains(at) && !cursorLineNear(at.x()) &&
                      std::abs(toPixelY(*level_, yView_, plot) - at.y()) <= kGrab;
    if (over && cursor().shape() != Qt::SplitVCursor) setCursor(Qt::SplitVCursor);
    if (!over && cursor().shape() == Qt::SplitVCursor) unsetCursor();
    return over;
}

}  // namespace voltaris
