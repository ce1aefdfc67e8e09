#pragma once
// Several kits plugged in and nothing on the command line or in settings.ini
// to say which: the user picks one, from the lines `voltaris-cli list` prints.
// The pick is remembered in the user's settings and offered first next time.
#include <QDialog>
#include <string>
#include <vector>

#include "link/usb_bridge/KitDiscovery.h"

class QListWidget;

namespace voltaris {

class KitChooser : public QDialog {
    Q_OBJECT
public:
    explicit KitChooser(std::vector<KitListing> kits, QWidget* parent = nullptr);
    // The --port value of the kit picked; remembered when the dialog is accepted.
    std::string chosenPort() const;
    void accept() override;

private:
    std::vector<KitListing> kits_;
    QListWidget* list_ = nullptr;
};

// The remembered pick; empty when none.
std::string rememberedKitPort();

}  // namespace voltaris
