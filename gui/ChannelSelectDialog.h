#pragma once
// TChannelSelectDialog: which series one chart shows. Nineteen check boxes in
// the series' colours; at most six measured channels, thresholds unlimited.
#include <QDialog>
#include <array>
#include <optional>

#include "measure/ChartData.h"

class QCheckBox;

namespace voltaris {

class ChannelSelectDialog : public QDialog {
    Q_OBJECT
public:
    ChannelSelectDialog(int graph, const SeriesActivity& active, QWidget* owner);

    // The chosen activity with the placeholder rule applied; nothing on Cancel.
    SeriesActivity chosen() const;
    // Shows the dialog modally, centred on its owner.
    static std::optional<SeriesActivity> choose(int graph, const SeriesActivity& active, QWidget* owner);

public slots:
    void CheckBoxClick();

private:
    // CheckBox1 .. CheckBox19 and the series each stands for.
    std::array<QCheckBox*, 19> boxes_{};
    std::array<std::size_t, 19> series_{};
};

}  // namespace voltaris
