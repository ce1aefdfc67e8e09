/*
 * Builds the value dialog from a ValueDialog and returns the user's choice. The constructor sets
 * the caption, the bold frame title and the list, preselects `contents.chosen`, then wires the
 * buttons. choose() runs the dialog modally and turns the result into a list position, or nothing
 * on Cancel.
 */
#include "gui/BitFieldValueDialog.h"

#include <QFont>
#include <QPushButton>

#include "gui/Text.h"
#include "ui_BitFieldValueDialog.h"

namespace voltaris {

BitFieldValueDialog::BitFieldValueDialog(const ValueDialog& contents, QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::BitFieldValueDialog>()) {
    ui_->setupUi(this);
    setWindowTitle(qs(contents.caption));
    setFixedSize(409, 120);

    QFont bold = ui_->GroupBox1->font();
    bold.setBold(true);
    ui_->GroupBox1->setFont(bold);
    // Only the frame's caption is bold; the list keeps the window's face.
    QFont normal = font();
    normal.setBold(false);
    ui_->ComboBoxBitFieldValue->setFont(normal);
    ui_->GroupBox1->setTitle(qs(contents.frameCaption));

    for (const std::string& entry : contents.entries) ui_->ComboBoxBitFieldValue->addItem(qs(entry));
    ui_->ComboBoxBitFieldValue->setCurrentIndex(contents.chosen);
    // This runs once by hand because the signal is connected only below, so the preselection would
    // not otherwise set OK's state.
    ComboBoxBitFieldValueChange();

    connect(ui_->ComboBoxBitFieldValue, &QComboBox::currentIndexChanged, this,
            &BitFieldValueDialog::ComboBoxBitFieldValueChange);
    connect(ui_->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

BitFieldValueDialog::~BitFieldValueDialog() = default;

void BitFieldValueDialog::ComboBoxBitFieldValueChange() {
    // An empty list, or a `chosen` of -1, shows no text, so OK stays disabled.
    ui_->OKBtn->setEnabled(!ui_->ComboBoxBitFieldValue->currentText().isEmpty());
}

std::optional<int> BitFieldValueDialog::choose(const ValueDialog& contents, QWidget* owner) {
    BitFieldValueDialog dialog(contents, owner);
    if (owner) {
        QRect r = dialog.frameGeometry();
        r.moveCenter(owner->frameGeometry().center());
        dialog.move(r.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const int chosen = dialog.ui_->ComboBoxBitFieldValue->currentIndex();
    // A position of -1 means nothing is selected and is treated like Cancel.
    if (chosen < 0) return std::nullopt;
    return chosen;
}

}  // namespace voltaris
