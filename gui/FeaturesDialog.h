#pragma once
// TGetFeaturesDia: the board's GET FEATURES answer, one bold value per field.
#include <QDialog>

#include "link/DeviceState.h"

namespace voltaris {

class FeaturesDialog : public QDialog {
    Q_OBJECT
public:
    FeaturesDialog(const Features& features, QWidget* owner);
};

}  // namespace voltaris
