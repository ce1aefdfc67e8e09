/*
 * Shows the board's feature fields as fixed rows of labels. featuresText turns Features into
 * name–value pairs, and each pair becomes a bold name and a selectable bold value inside a sunken
 * frame, one row every 25 pixels. OK accepts.
 */
#include "gui/FeaturesDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "gui/Text.h"
#include "link/BoardText.h"

namespace voltaris {

FeaturesDialog::FeaturesDialog(const Features& features, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("TGetFeaturesDia"));
    setWindowTitle(QStringLiteral("QV6200 Features"));
    setFixedSize(233, 192);

    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::StyledPanel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(8, 8, 217, 140);

    QFont bold = font();
    bold.setBold(true);
    // The value labels under their design names, in the order of the answer.
    const char* const valueNames[] = {"Labelhwtype", "Labelhwversion", "Labelfwversion", "Labelcapability",
                                      "Labelreserved"};
    const NamedValues values = featuresText(features);
    // Rows stop at the shorter of the pairs and the five design names, so extra pairs are dropped
    // and missing ones leave no row.
    for (std::size_t i = 0; i < values.size() && i < std::size(valueNames); ++i) {
        // The fifth row, i = 4, lands at y = 114 and ends at 134, inside the 140-pixel frame.
        const int y = 14 + static_cast<int>(i) * 25;
        auto* name = new QLabel(qs(values[i].first + " :"), bevel);
        name->setFont(bold);
        name->setGeometry(10, y, 90, 20);
        auto* value = new QLabel(qs(values[i].second), bevel);
        value->setObjectName(QString::fromLatin1(valueNames[i]));
        value->setFont(bold);
        // Values can be selected with the mouse to be copied.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setGeometry(104, y, 108, 20);
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(79, 158, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace voltaris
