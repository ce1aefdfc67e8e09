/*
 * Edits one capacitance per channel for each entry of the channel table whose flag is clear. The
 * constructor fills each line edit from current and lists the positive defaults below the form.
 * accept() parses every non-blank edit with analysis::parseCapacitance; the first failure shows
 * its message in the red problem label, focuses that edit and keeps the dialog open. Only when
 * every edit parses does it store the whole set in chosen_ and close. choose() runs the dialog
 * modally and returns capacitances() only when it was accepted.
 */
#include "gui/CapacitanceDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/SpanMeasures.h"
#include "base/Format.h"
#include "gui/Text.h"
#include "recording/Channels.h"

namespace voltaris {

namespace {

// Zero or negative farads give empty text, so a channel without capacitance opens blank and shows
// the "none" placeholder.
QString faradsText(double farads) { return farads > 0 ? qs(decimalText(farads)) : QString(); }

QString nameOf(const recording::ChannelInfo& info) { return qs(std::string(info.name)); }

}  // namespace

CapacitanceDialog::CapacitanceDialog(const analysis::Capacitances& current, const analysis::Capacitances& defaults,
                                     QWidget* owner)
    : QDialog(owner), problem_(new QLabel(this)), chosen_(current) {
    setObjectName(QStringLiteral("CapacitanceDialog"));
    setWindowTitle(QStringLiteral("Capacitance"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Farads, e.g. 0.0047 for 4.7 mF; empty for none.\n"
                                            "The readout shows the energy ½·C·V² and mean power\n"
                                            "of each channel with a capacitance."),
                             this);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    QStringList defaultsText;
    for (const auto& info : recording::kChannelTable) {
        // Flagged channels get no edit; their edits_ slot stays null, which accept() relies on to
        // skip them.
        if (info.flag) continue;
        // The channel enumerator is the index into both Capacitances and edits_.
        const auto k = static_cast<std::size_t>(info.channel);
        auto* edit = new QLineEdit(faradsText(current[k]), this);
        edit->setObjectName(QStringLiteral("EditCapacitance") + nameOf(info));
        edit->setPlaceholderText(QStringLiteral("none"));
        edits_[k] = edit;
        form->addRow(nameOf(info) + QStringLiteral(" [F]"), edit);
        // Only positive defaults are listed, each as name=value; with none the label says "no
        // defaults".
        if (defaults[k] > 0) defaultsText << nameOf(info) + QLatin1Char('=') + faradsText(defaults[k]);
    }
    layout->addLayout(form);
    auto* fromSettings = new QLabel(
        QStringLiteral("settings.ini [Storage]: ") +
            (defaultsText.isEmpty() ? QStringLiteral("no defaults") : defaultsText.join(QStringLiteral(", "))),
        this);
    fromSettings->setObjectName(QStringLiteral("LabelCapacitanceDefaults"));
    layout->addWidget(fromSettings);
    problem_->setObjectName(QStringLiteral("LabelCapacitanceProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    problem_->setWordWrap(true);
    // Stays hidden until accept() meets a value the parser rejects.
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    // OK goes through the override so the values are checked before closing; Cancel goes straight
    // to QDialog::reject and leaves chosen_ untouched.
    connect(buttons, &QDialogButtonBox::accepted, this, &CapacitanceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CapacitanceDialog::accept() {
    // Starts from all zeros, so a blank or flagged channel means no capacitance rather than the
    // previous value.
    analysis::Capacitances chosen{};
    for (const auto& info : recording::kChannelTable) {
        const auto k = static_cast<std::size_t>(info.channel);
        if (!edits_[k]) continue;
        const QString text = edits_[k]->text().trimmed();
        if (text.isEmpty()) continue;
        // The text gets the channel name and "=" in front so the command-line parser applies
        // unchanged; 0.0047 typed for a channel is parsed as that name followed by "=0.0047".
        const auto c = analysis::parseCapacitance(std::string(info.name) + "=" + text.toStdString());
        if (!c) {
            problem_->setText(qs(c.error));
            problem_->show();
            edits_[k]->setFocus();
            // Returning without QDialog::accept keeps the dialog open and chosen_ at its earlier
            // value.
            return;
        }
        chosen[k] = c->farads;
    }
    // Assigned only after every edit has parsed, so a failure never leaves a partly updated set.
    chosen_ = chosen;
    QDialog::accept();
}

std::optional<analysis::Capacitances> CapacitanceDialog::choose(const analysis::Capacitances& current,
                                                                const analysis::Capacitances& defaults,
                                                                QWidget* owner) {
    CapacitanceDialog dialog(current, defaults, owner);
    // Cancel, or closing the window, yields nullopt.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.capacitances();
}

}  // namespace voltaris
