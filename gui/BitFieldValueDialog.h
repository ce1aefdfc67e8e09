#pragma once
// The value dialog of a bitfield or a bit with symbolic values: one list of
// the possible values, OK only while an entry is chosen. Made for one edit.
#include <QDialog>
#include <memory>
#include <optional>

#include "registers/Editing.h"

namespace Ui {
class BitFieldValueDialog;
}

namespace voltaris {

class BitFieldValueDialog : public QDialog {
    Q_OBJECT
public:
    BitFieldValueDialog(const ValueDialog& contents, QWidget* owner);
    ~BitFieldValueDialog() override;

    // Shows the dialog modally, centred on its owner: the chosen position on
    // OK, nothing on Cancel.
    static std::optional<int> choose(const ValueDialog& contents, QWidget* owner);

public slots:
    void ComboBoxBitFieldValueChange();

private:
    std::unique_ptr<Ui::BitFieldValueDialog> ui_;
};

}  // namespace voltaris
