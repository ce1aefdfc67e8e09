#pragma once
// "Capacitance...": the storage capacitance of each voltage channel, in
// farads, for the readout's energy and power (½·C·V²). Empty: none. Shows
// the default settings.ini [Storage] gives; values are checked as the
// command line's --capacitance checks them.
#include <QDialog>
#include <array>
#include <optional>

#include "analysis/SourceFigures.h"

class QLabel;
class QLineEdit;

namespace voltaris {

class CapacitanceDialog : public QDialog {
    Q_OBJECT
public:
    CapacitanceDialog(const analysis::Capacitances& current, const analysis::Capacitances& defaults, QWidget* owner);
    analysis::Capacitances capacitances() const { return chosen_; }

    // The values chosen, or nothing when cancelled.
    static std::optional<analysis::Capacitances> choose(const analysis::Capacitances& current,
                                                        const analysis::Capacitances& defaults, QWidget* owner);

protected:
    void accept() override;

private:
    std::array<QLineEdit*, kChannels> edits_{};  // voltage channels only
    QLabel* problem_;
    analysis::Capacitances chosen_{};
};

}  // namespace voltaris
