/*
 * Lists the plugged-in kits, preselects the one whose port was remembered, and on acceptance
 * stores the chosen port in the same per-user settings store the window's habits use.
 */
#include "gui/KitChooser.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QVBoxLayout>

namespace voltaris {
namespace {

const QString kKitKey = QStringLiteral("Device/kit");

QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Voltaris"),
                     QStringLiteral("voltaris"));
}

}  // namespace

// A missing key reads as an empty string.
std::string rememberedKitPort() { return userSettings().value(kKitKey).toString().toStdString(); }

KitChooser::KitChooser(std::vector<KitListing> kits, QWidget* parent) : QDialog(parent), kits_(std::move(kits)) {
    setObjectName(QStringLiteral("KitChooser"));
    setWindowTitle(QStringLiteral("Choose a kit"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Several kits are plugged in. Which one?"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ListKits"));
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const std::string remembered = rememberedKitPort();
    // Row 0 when nothing matches; if two kits report the same port, the later one wins.
    int current = 0;
    for (std::size_t i = 0; i < kits_.size(); ++i) {
        list_->addItem(QString::fromStdString(kits_[i].line));
        if (kits_[i].port == remembered) current = static_cast<int>(i);
    }
    list_->setCurrentRow(current);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KitChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &KitChooser::reject);
    // A double-click accepts with the clicked row, which is already the current row by then.
    connect(list_, &QListWidget::itemDoubleClicked, this, &KitChooser::accept);
    layout->addWidget(buttons);
}

std::string KitChooser::chosenPort() const {
    const int row = list_->currentRow();
    // With no rows, currentRow() is -1 and the port is empty.
    return row >= 0 && static_cast<std::size_t>(row) < kits_.size() ? kits_[static_cast<std::size_t>(row)].port
                                                                    : std::string();
}

void KitChooser::accept() {
    QSettings s = userSettings();
    // Written before QDialog::accept(), so rememberedKitPort() read after exec() returns already
    // gives the new pick; an empty port is stored too.
    s.setValue(kKitKey, QString::fromStdString(chosenPort()));
    QDialog::accept();
}

}  // namespace voltaris
