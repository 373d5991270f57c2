// "关于软件": the product name with its version, the years, the contact lines and "确定".
// Created once and shown modally; it wears the stored skin each time it is shown.
#pragma once

#include <QDialog>

#include "Skins.h"

class QLabel;
class QPushButton;

namespace talvoro {

class AboutWindow : public QDialog {
    Q_OBJECT

public:
    explicit AboutWindow(SkinSource skin, QWidget* parent = nullptr);

    // The lines as shown, top to bottom, for tests and screen readers.
    QStringList Lines() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SkinSource skin_;
    QList<QLabel*> lines_;
    QPushButton* okButton_ = nullptr;
};

} // namespace talvoro
