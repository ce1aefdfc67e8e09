#include "gui/VisualizePage.h"

#include <QAction>
#include <QDateTime>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgGenerator>
#include <QTimer>

#include "analysis/Format.h"
#include "app/AppCore.h"
#include "base/Format.h"
#include "gui/PlotWidget.h"
#include "gui/Text.h"

namespace voltaris {

namespace {

constexpr int kChartLeft = 8, kChartTop = 16, kChartWidth = 433, kChartHeight = 423;
constexpr int kReadoutGap = 3;
// The readout's box shows this many lines (the cursor times, the column
// heads and four channels, or one channel with its slope, energy and the
// time from A to B); more scroll.
constexpr int kReadoutLines = 8;
constexpr int kPictureTitleGap = 6;
// How long the cursors rest before a long span's figures are computed.
constexpr int kFiguresRestMs = 250;
// A cursor this close to a crossing's time (ms) sits on it: snapping copies the time.
constexpr double kOnCrossingMs = 1e-6;

std::array<bool, kChannels> measuredShown(const SeriesActivity& active) {
    std::array<bool, kChannels> shown{};
    std::copy_n(active.begin(), kChannels, shown.begin());
    return shown;
}

}  // namespace

VisualizePage::VisualizePage(QGroupBox* graph1, QGroupBox* graph2, QLabel* measureTime, QLabel* sampleTime)
    : QObject(graph1), measureTime_(measureTime), sampleTime_(sampleTime) {
    charts_[0] = makeChart(graph1, "Chart1");
    charts_[1] = makeChart(graph2, "Chart2");
    titles_ = {graph1->title(), graph2->title()};
    for (int graph : {1, 2}) {
        PlotWidget* c = chart(graph);
        connect(c, &PlotWidget::legendClicked, this, [this, graph] { emit legendClicked(graph); });
        QAction* showAll = c->contextMenu()->addAction(QStringLiteral("Show all\tEsc"));
        showAll->setObjectName(QStringLiteral("ActionShowAll%1").arg(graph));
        connect(showAll, &QAction::triggered, c, &PlotWidget::showAll);
        // Thinning by taking every k-th sample hides one-sample spikes; the
        // envelope draws each bucket's extremes instead.
        QAction* envelope = c->contextMenu()->addAction(QStringLiteral("Envelope"));
        envelope->setObjectName(QStringLiteral("ActionEnvelope%1").arg(graph));
        envelope->setCheckable(true);
        envelope_[index(graph)] = envelope;
        connect(envelope, &QAction::toggled, this, [this, graph] { showThinning(graph); });
        addCursorActions(graph);
        readouts_[index(graph)] = makeReadout(c->parentWidget(), graph);
        // The readout has a box of its own below the plot, the same whatever
        // it shows, so that both plots keep one size and one scale.
        QScrollArea* area = readoutArea(graph);
        const int height = kReadoutLines * readout(graph)->fontMetrics().lineSpacing() +
                           2 * (readout(graph)->margin() + area->frameWidth());
        const int chartHeight = kChartHeight - height - kReadoutGap;
        c->setGeometry(kChartLeft, kChartTop, kChartWidth, chartHeight);
        area->setGeometry(kChartLeft, kChartTop + chartHeight + kReadoutGap, kChartWidth, height);
        // Characters a line of the box shows beside its vertical scroll bar.
        const int room = kChartWidth - 2 * (readout(graph)->margin() + area->frameWidth()) -
                         area->verticalScrollBar()->sizeHint().width();
        readoutColumns_[index(graph)] = static_cast<std::size_t>(
            std::max(20, room / readout(graph)->fontMetrics().horizontalAdvance(QLatin1Char('0'))));
        connect(c, &PlotWidget::cursorLinesChanged, this, [this, graph] { cursorsSet(graph); });
        auto* later = new QTimer(this);
        later->setSingleShot(true);
        later->setInterval(kFiguresRestMs);
        connect(later, &QTimer::timeout, this, [this, graph] {
            figuresDue_[index(graph)] = true;
            updateReadout(graph);
        });
        figuresLater_[index(graph)] = later;
        setActivity(graph, active_[index(graph)]);
    }
}

// A fixed-width font, so that the readout's columns line up.
QLabel* VisualizePage::makeReadout(QWidget* box, int graph) {
    auto* area = new QScrollArea(box);
    area->setObjectName(QStringLiteral("CursorReadoutArea%1").arg(graph));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::StyledPanel);
    auto* r = new QLabel;
    r->setObjectName(QStringLiteral("CursorReadout%1").arg(graph));
    r->setTextFormat(Qt::PlainText);
    r->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Copied into notes and reports.
    r->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(8);
    r->setFont(mono);
    r->setMargin(2);
    r->setAutoFillBackground(true);
    QPalette sheet = r->palette();
    sheet.setColor(QPalette::Window, sheet.color(QPalette::Base));
    r->setPalette(sheet);
    area->setWidget(r);
    readoutAreas_[index(graph)] = area;
    return r;
}

void VisualizePage::cursorsSet(int graph) {
    if (store_) cursorResets_[index(graph)] = store_->resets();
    updateReadout(graph);
}

void VisualizePage::addCursorActions(int graph) {
    PlotWidget* c = chart(graph);
    QMenu* menu = c->contextMenu();
    menu->addSeparator();
    const auto add = [&](const char* text, const char* name) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setObjectName(QString::fromLatin1(name) + QString::number(graph));
        return a;
    };
    QAction* setA = add("Set cursor A here", "ActionCursorA");
    QAction* setB = add("Set cursor B here", "ActionCursorB");
    QAction* clear = add("Clear cursors", "ActionClearCursors");
    QAction* capacitance = add("Capacitance...", "ActionCapacitance");
    menu->addSeparator();
    QAction* exportRange = add("Export range as CSV...", "ActionExportRange");
    QAction* picture = add("Save chart as picture...", "ActionSavePicture");

    // Placing needs a point in the plot; clearing needs something to clear.
    connect(menu, &QMenu::aboutToShow, this, [this, c, graph, setA, setB, clear] {
        setA->setEnabled(c->menuX().has_value());
        setB->setEnabled(c->menuX().has_value());
        clear->setEnabled(cursors(graph).any());
    });
    for (const auto& [action, line] : {std::pair{setA, PlotWidget::Line::A}, std::pair{setB, PlotWidget::Line::B}})
        connect(action, &QAction::triggered, this, [this, c, graph, line = line] {
            if (!c->menuX()) return;
            c->setCursorLine(line, c->snappedToCrossing(*c->menuX()));
            cursorsSet(graph);
        });
    connect(clear, &QAction::triggered, this, [this, c, graph] {
        c->clearCursorLines();
        updateReadout(graph);
    });
    connect(capacitance, &QAction::triggered, this, [this, graph] { emit capacitanceClicked(graph); });
    connect(exportRange, &QAction::triggered, this, [this, graph] { emit exportRangeClicked(graph); });
    connect(picture, &QAction::triggered, this, [this, graph] { emit savePictureClicked(graph); });
}

PlotWidget* VisualizePage::makeChart(QGroupBox* box, const char* name) {
    auto* c = new PlotWidget(box);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(kChartLeft, kChartTop, kChartWidth, kChartHeight);
    c->setSeriesCount(static_cast<int>(kChartSeries));
    for (std::size_t i = 0; i < kChartSeries; ++i) {
        const SeriesStyle& s = kChartSeriesStyles[i];
        c->setSeriesStyle(static_cast<int>(i), QString::fromLatin1(s.title), QColor(s.colour.r, s.colour.g, s.colour.b),
                          s.width, s.dotted);
    }
    c->setYRange(kChartYMin, kChartYMax);
    c->setEmptyXRange(0, 1000);  // one second until there is data
    c->setXLabelFormatter([](double ms) { return qs(bottomAxisLabel(ms)); });
    c->setToolTip(QString::fromLatin1(kChartHint));
    std::vector<int> room;
    for (std::size_t i = 0; i < kChartSeries; ++i)
        if (i != kPlaceholderSeries) room.push_back(static_cast<int>(i));
    c->setLegendRoomFor(std::move(room));
    return c;
}

void VisualizePage::setActivity(int graph, const SeriesActivity& active) {
    active_[index(graph)] = active;
    PlotWidget* c = chart(graph);
    for (std::size_t i = 0; i < kChartSeries; ++i) c->setSeriesActive(static_cast<int>(i), active[i]);
    c->update();
    updateReadout(graph);
}

bool VisualizePage::envelope(int graph) const { return envelope_[index(graph)]->isChecked(); }

void VisualizePage::setSampleStore(const SampleStore* store) {
    forgetFigures();  // they belong to the source going now
    store_ = store;
    if (store_) cursorResets_ = {store_->resets(), store_->resets()};
    if (recording_)
        source_ = std::make_unique<recording::FileSource>(*recording_);
    else
        source_ = store_ ? std::make_unique<recording::StoreSource>(*store_) : nullptr;
}

recording::CursorTimes VisualizePage::cursors(int graph) const {
    const PlotWidget* c = chart(graph);
    return {c->cursorLine(PlotWidget::Line::A), c->cursorLine(PlotWidget::Line::B)};
}

std::optional<recording::TimeSpan> VisualizePage::rangeToExport(int graph) const {
    const PlotWidget* c = chart(graph);
    std::optional<recording::TimeSpan> zoom;
    if (c->isZoomed()) zoom = recording::TimeSpan{c->xRange().min, c->xRange().max};
    return recording::rangeToExport(cursors(graph), zoom);
}

namespace {

QFont pictureTitleFont(const QWidget* chart) {
    QFont f = chart->font();
    f.setBold(true);
    return f;
}

}  // namespace

QSize VisualizePage::pictureSize(int graph) const {
    const PlotWidget* c = chart(graph);
    const QFontMetrics title(pictureTitleFont(c));
    int height = title.height() + 2 * kPictureTitleGap + c->height();
    if (cursors(graph).any()) {
        const QLabel* r = readout(graph);
        const QSize text = QFontMetrics(r->font()).size(0, r->text());
        height += text.height() + 2 * kPictureTitleGap;
    }
    return {c->width(), height};
}

// The title and the time above the chart, the readout below it, all on white
// so that the picture reads on a page of a report.
void VisualizePage::paintPicture(QPainter& p, int graph, const QDateTime& when) const {
    PlotWidget* c = chart(graph);
    const QSize size = pictureSize(graph);
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const QFont titleFont = pictureTitleFont(c);
    const QFontMetrics tm(titleFont);
    const QRect titleBox(kPictureTitleGap, kPictureTitleGap, size.width() - 2 * kPictureTitleGap, tm.height());
    p.setPen(Qt::black);
    p.setFont(titleFont);
    const auto* box = qobject_cast<const QGroupBox*>(c->parentWidget());
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, box ? box->title().trimmed() : QString());
    p.setFont(c->font());
    p.drawText(titleBox, Qt::AlignRight | Qt::AlignVCenter, when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    const int chartTop = tm.height() + 2 * kPictureTitleGap;
    c->render(&p, QPoint(0, chartTop));
    if (!cursors(graph).any()) return;
    const QLabel* r = readout(graph);
    p.setFont(r->font());
    p.drawText(QRect(kPictureTitleGap, chartTop + c->height() + kPictureTitleGap, size.width() - kPictureTitleGap,
                     size.height()),
               Qt::AlignLeft | Qt::AlignTop, r->text());
}

std::optional<QString> VisualizePage::savePicture(int graph, const QString& file, bool svg) const {
    const QString cannot = QStringLiteral("Cannot save the chart to ") + qs(quotedPath(file.toStdString())) + ": ";
    const QDateTime now = QDateTime::currentDateTime();
    const QSize size = pictureSize(graph);
    // QSaveFile writes beside the file and renames it over the file on commit.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return cannot + out.errorString();
    bool drawn = false;
    if (svg) {
        QSvgGenerator generator;
        generator.setOutputDevice(&out);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        generator.setResolution(chart(graph)->logicalDpiX());
        generator.setTitle(QStringLiteral("Graph %1").arg(graph));
        QPainter painter;
        if (painter.begin(&generator)) {
            paintPicture(painter, graph, now);
            drawn = painter.end();
        }
    } else {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter;
        if (painter.begin(&image)) {
            paintPicture(painter, graph, now);
            drawn = painter.end() && image.save(&out, "PNG");
        }
    }
    if (!drawn) {
        const QString why = out.error() != QFileDevice::NoError ? out.errorString() : QStringLiteral("drawing failed");
        out.cancelWriting();
        return cannot + why;
    }
    if (!out.commit()) return cannot + out.errorString();
    return std::nullopt;
}

// Counted in stored samples, the ones "Sample Time" spaces.
void VisualizePage::showThinning(int graph) {
    const std::uint32_t stride = strides_[index(graph)];
    const bool envelopeOn = envelope(graph);
    QString thinning;  // none before the first refill
    if (stride == 1)
        thinning = QStringLiteral("every sample");
    else if (stride > 1 && envelopeOn)
        thinning = QStringLiteral("min and max of each %1 samples").arg(2 * stride);
    else if (stride > 1)
        thinning = QStringLiteral("1 of each %1 samples").arg(stride);
    QString note = thinning;
    if (envelopeOn)
        note = thinning.isEmpty() ? QStringLiteral("Envelope") : QStringLiteral("Envelope: ") + thinning;
    else if (!note.isEmpty())
        note[0] = note[0].toUpper();
    chart(graph)->setNote(note);
}

void VisualizePage::dropStaleCursors(int graph) {
    if (!store_ || store_->resets() == cursorResets_[index(graph)]) return;
    cursorResets_[index(graph)] = store_->resets();
    if (!cursors(graph).any()) return;
    chart(graph)->clearCursorLines();
    updateReadout(graph);
}

void VisualizePage::updateReadout(int graph) {
    recording::CursorStats stats;
    const recording::CursorTimes t = cursors(graph);
    if (t.any() && source_) stats = recording::cursorStats(*source_, t);
    std::string text = cursorReadout(t, stats, measuredShown(activity(graph)));
    if (t.both() && source_ && stats.samples > 0)
        if (const std::string more = spanFiguresText(graph, t, stats.samples); !more.empty()) text += '\n' + more;
    readout(graph)->setText(qs(text));
}

void VisualizePage::setCapacitances(const analysis::Capacitances& farads) {
    capacitances_ = farads;
    for (int graph : {1, 2}) updateReadout(graph);
}

// The same lines as `measures` prints for the span, from the same pass.
std::string VisualizePage::spanFiguresText(int graph, const recording::CursorTimes& t, std::uint64_t samples) {
    const std::size_t i = index(graph);
    const FiguresKey key{
        {std::min(*t.a, *t.b), std::max(*t.a, *t.b)}, samples, measuredShown(activity(graph)), capacitances_};
    std::vector<std::string> lines;
    if (figuresKey_[i] == key) {
        lines = figuresLines_[i];
    } else if (samples > kFiguresAtOnce && !figuresDue_[i]) {
        // A pass over every sample of a long span takes a while: not at
        // each step of a drag. Live samples arriving in a span that stays
        // keep the last figures meanwhile, rather than blinking.
        figuresLater_[i]->start();
        FiguresKey grown = key;
        if (figuresKey_[i]) grown.samples = figuresKey_[i]->samples;
        if (figuresKey_[i] == grown)
            lines = figuresLines_[i];
        else
            lines.push_back("Slope, energy and flags follow when the cursors rest");
    } else {
        figuresDue_[i] = false;
        figuresLines_[i].clear();
        const analysis::MeasureSetup setup = analysis::readoutSetup(key.shown, key.farads);
        if (!setup.channels.empty())
            if (const auto figures = analysis::sourceMeasures(*source_, key.span, setup))
                figuresLines_[i] = analysis::measureLines(*figures);
        figuresKey_[i] = key;
        lines = figuresLines_[i];
    }
    const auto fromA = crossingAt(graph, 0, *t.a), toB = crossingAt(graph, 1, *t.b);
    if (fromA && toB) lines.push_back(analysis::timeFromAToBLine(*toB - *fromA));
    // The lines as `measures` prints them, broken after a comma where the box is narrower.
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += recording::wrappedAtCommas(line, readoutColumns_[i]);
    }
    return text;
}

std::optional<double> VisualizePage::crossingAt(int graph, std::size_t cursor, double ms) {
    const auto on = [ms](double s) { return std::abs(recording::msOf(s) - ms) <= kOnCrossingMs; };
    std::optional<double>& kept = onCrossing_[index(graph)][cursor];
    for (const auto& m : crossings_[index(graph)].marks())
        if (on(m.crossing.timeS)) kept = m.crossing.timeS;
    if (kept && !on(*kept)) kept.reset();
    return kept;
}

void VisualizePage::updateCrossingMarks(int graph, AppCore& core) {
    const std::size_t i = index(graph);
    PlotWidget* c = chart(graph);
    if (!source_) return;
    const SeriesActivity& active = activity(graph);
    std::vector<analysis::LevelWatch> watches;
    for (std::size_t k = kFirstThresholdSeries; k < kFirstThresholdSeries + kThresholdSeries; ++k) {
        if (!active[k]) continue;
        for (std::size_t ch = 0; ch < kMeasuredChannels; ++ch)
            if (active[ch]) watches.push_back({static_cast<Channel>(ch), core.registers().thresholdLevels[k]});
    }
    const AxisRange x = c->xRange();
    if (!crossings_[i].update(*source_, {x.min, x.max}, watches)) return;
    std::vector<PlotWidget::CrossingMark> marks;
    for (const auto& m : crossings_[i].marks()) {
        const analysis::LevelWatch& w = watches[m.watch];
        const Rgb& colour = kChartSeriesStyles[w.channel].colour;
        marks.push_back(
            {recording::msOf(m.crossing.timeS), w.volts, m.crossing.rising, QColor(colour.r, colour.g, colour.b)});
    }
    c->setCrossingMarks(std::move(marks));
    if (cursors(graph).both()) updateReadout(graph);  // the cursors may sit on crossings now, or no longer
}

void VisualizePage::forgetFigures() {
    for (std::size_t i = 0; i < 2; ++i) {
        figuresKey_[i].reset();
        figuresLines_[i].clear();
        crossings_[i].clear();
        onCrossing_[i] = {};
        if (charts_[i]) charts_[i]->setCrossingMarks({});
    }
}

void VisualizePage::showRecording(std::unique_ptr<recording::Reader> reader) {
    source_.reset();  // it reads the recording going now
    recording_ = std::move(reader);
    setSampleStore(store_);  // the source: the recording, else the store
    std::vector<PlotWidget::Marker> markers;
    if (recording_)
        for (const auto& e : recording_->events()) markers.push_back({recording::msOf(e.timeS), qs(e.text)});
    if (recording_)  // a first look at a file should show something
        for (int graph : {1, 2}) setActivity(graph, withMainVoltagesIfNone(activity(graph)));
    std::optional<AxisRange> whole;  // the recording, with the events logged after its last sample
    if (recording_) whole = AxisRange{0, std::max(recording::msOf(recording_->durationS()), kMinZoomSpanMs)};
    for (const auto& m : markers) whole->max = std::max(whole->max, m.x);
    for (PlotWidget* c : charts_) {
        c->setFullXRange(whole);
        c->resetZoom();
        c->setYRange(kChartYMin, kChartYMax);
        c->clearCursorLines();
        c->setMarkers(markers);
        if (!recording_)
            for (std::size_t k = 0; k < kChartSeries; ++k) c->setSeriesData(static_cast<int>(k), {});
        c->update();
    }
    for (int graph : {1, 2}) updateReadout(graph);
    // The file's name in the titles: the time label has room for the time alone.
    const QString name =
        recording_ ? QStringLiteral("  (%1)").arg(qs(recording_->file().filename().string())) : QString();
    for (int graph : {1, 2})
        static_cast<QGroupBox*>(chart(graph)->parentWidget())->setTitle(titles_[index(graph)] + name);
    measureTime_->setToolTip(recording_ ? qs(recording_->file().string()) : QString());
    if (recording_) {
        const auto ms = static_cast<std::uint32_t>(std::min(recording::msOf(recording_->durationS()), 4e9));
        measureTime_->setText(qs(measureTimeText(ms, 1.0, 1)));
    } else if (store_) {
        // The refills keep the labels while the store holds too little to draw.
        measureTime_->setText(qs(measureTimeText(store_->count(), store_->samplePeriodMs(), store_->keepEvery())));
        sampleTime_->setText(qs(sampleTimeText(store_->samplePeriodMs(), store_->keepEvery())));
    }
}

bool VisualizePage::refreshZoomFromLiveRecording(int graph, AppCore& core, std::pair<double, double> zoomMs) {
    const std::filesystem::path live = core.recordingSession().hdf5File();
    if (live.empty()) return false;
    // The file the writer has open: the library shares it, so this reads
    // what is written so far (under the library's lock, like the writer).
    std::string error;
    const auto reader = recording::Reader::open(live, error);
    if (!reader || reader->sampleCount() == 0) return false;
    // Times before a restart mark belong to another measurement's board time.
    for (const auto& m : reader->marks())
        if (m.kind == recording::MarkKind::Restart) return false;
    const double offsetMs = static_cast<double>(reader->firstTimeUs()) / 1000;
    const double fromS = std::max(0.0, recording::secondsOf(zoomMs.first - offsetMs));
    const double toS = std::max(fromS, recording::secondsOf(zoomMs.second - offsetMs));
    if (fromS > reader->durationS()) return false;
    return drawRecording(graph, core, *reader, offsetMs, fromS, toS);
}

// The span read as about one entry per pixel: summary blocks far out, the
// samples themselves close in. With Envelope each entry draws its minimum
// and maximum, so no spike is lost.
bool VisualizePage::drawRecording(int graph, AppCore& core, const recording::Reader& reader, double offsetMs,
                                  double fromS, double toS) {
    PlotWidget* c = chart(graph);
    std::vector<int> channels;
    for (std::size_t k = 0; k < kChannels; ++k)
        if (activity(graph)[k]) channels.push_back(static_cast<int>(k));
    const auto view = reader.view(fromS, toS, channels, static_cast<std::size_t>(std::max(c->width(), 100)));
    if (!view) return false;
    for (std::size_t k = 0; k < kChartSeries; ++k) fill_[k].clear();
    const bool env = envelope(graph);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        auto& out = fill_[static_cast<std::size_t>(channels[i])];
        for (std::size_t e = 0; e < view->timeS.size(); ++e) {
            const double x = offsetMs + recording::msOf(view->timeS[e]);
            if (env && view->blockSamples > 1) {
                out.push_back({x, view->min[i][e]});
                out.push_back({x, view->max[i][e]});
            } else {
                out.push_back({x, view->mean[i][e]});
            }
        }
    }
    const double x0 = offsetMs + recording::msOf(fromS),
                 x1 = std::max(offsetMs + recording::msOf(toS), x0 + kMinZoomSpanMs);
    for (std::size_t k = kFirstThresholdSeries; k < kFirstThresholdSeries + kThresholdSeries; ++k)
        fill_[k] = {{x0, core.registers().thresholdLevels[k]}, {x1, core.registers().thresholdLevels[k]}};
    if (&reader == recording_.get())
        sampleTime_->setText(
            qs(sampleTimeText(reader.samplePeriodMs(), static_cast<std::uint32_t>(view->blockSamples))));
    showFill(graph);
    return true;
}

void VisualizePage::refresh(int graph, AppCore& core) {
    PlotWidget* c = chart(graph);
    if (recording_) {  // the chart's window, or the whole recording
        const double fromS = c->isZoomed() ? std::max(0.0, recording::secondsOf(c->xRange().min)) : 0;
        const double toS =
            c->isZoomed() ? std::max(fromS, recording::secondsOf(c->xRange().max)) : recording_->durationS();
        if (drawRecording(graph, core, *recording_, 0, fromS, toS)) {
            updateCrossingMarks(graph, core);
            c->repaint();
        }
        return;
    }
    SampleStore& store = core.sampleStore();
    dropStaleCursors(graph);
    if (store.count() < kMinSamplesToDraw) return;  // charts and labels keep what they show

    if (core.graphUpdate().takeAxesReset()) {
        for (PlotWidget* each : charts_) {
            each->resetZoom();
            each->setYRange(kChartYMin, kChartYMax);
            each->update();
        }
    }

    holdOnTrigger(graph, store);
    std::optional<std::pair<double, double>> zoom;
    if (c->isZoomed()) zoom = std::pair{c->xRange().min, c->xRange().max};
    // Zoomed into what the store has thinned out: an HDF5 recording has every sample.
    if (zoom && store.keepEvery() > 1 && refreshZoomFromLiveRecording(graph, core, *zoom)) {
        measureTime_->setText(qs(measureTimeText(store.count(), store.samplePeriodMs(), store.keepEvery())));
        sampleTime_->setText(qs(sampleTimeText(store.samplePeriodMs(), store.keepEvery())));
        updateCrossingMarks(graph, core);
        c->repaint();
        return;
    }
    RefreshRange range;
    std::uint32_t count = 0, keepEvery = 1;
    // One pass under the store's lock: no compaction can move the samples meanwhile.
    store.read([&](std::span<const Sample> samples, std::uint32_t keep) {
        count = static_cast<std::uint32_t>(samples.size());
        keepEvery = keep;
        range = refreshRange(samples, zoom);
        fillChart(samples, range, core.registers().thresholdLevels, envelope(graph), fill_,
                  &core.graphUpdate().stopping());
    });
    updateReadout(graph);  // new samples may have come between the cursors
    strides_[index(graph)] = range.stride;
    showThinning(graph);
    measureTime_->setText(qs(measureTimeText(count, store.samplePeriodMs(), keepEvery)));
    sampleTime_->setText(qs(sampleTimeText(store.samplePeriodMs(), keepEvery)));
    if (range.widenedMaxMs) c->setXRange(zoom->first, *range.widenedMaxMs);

    // The refill runs on the user-interface thread in one go, so no mouse
    // input can come between its steps; a drag in progress carries on.
    showFill(graph);
    updateCrossingMarks(graph, core);
    c->repaint();
}

void VisualizePage::showFill(int graph) {
    for (std::size_t k = 0; k < kChartSeries; ++k) {
        std::vector<QPointF> points;
        points.reserve(fill_[k].size());
        for (const ChartPoint& p : fill_[k]) points.emplace_back(p.x, p.y);
        chart(graph)->setSeriesData(static_cast<int>(k), std::move(points));
    }
}

void VisualizePage::holdOnTrigger(int graph, const SampleStore& store) {
    if (!hold_) return;
    if (store.resets() != holdResets_) {
        holdResets_ = store.resets();
        holding_ = {};
        emit liveStoreReset();  // the hold's windows were in the old board time
    }
    std::optional<double> newestMs;
    store.read([&](std::span<const Sample> samples, std::uint32_t) {
        if (!samples.empty()) newestMs = samples.back().timeMs;
    });
    const auto held = newestMs ? hold_->held(*newestMs) : std::nullopt;
    const std::size_t i = index(graph);
    if (!held || holdShown_[i] == hold_->generation()) return;
    holdShown_[i] = hold_->generation();
    holding_[i] = true;
    charts_[i]->setXRange(held->from, held->to);
    emit heldWindowShown();
}

void VisualizePage::releaseTriggerHold() {
    for (std::size_t i = 0; i < charts_.size(); ++i) {
        if (!holding_[i]) continue;
        holding_[i] = false;
        charts_[i]->resetZoom();
    }
}

}  // namespace voltaris
