#include "AboutWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppInfo.h"
#include "ProfileIcons.h"

namespace talvoro {

AboutWindow::AboutWindow(SkinSource skin, QWidget* parent)
    : QDialog(parent), skin_(std::move(skin)) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("关于软件"));
    setAccessibleName(windowTitle());
    setModal(true);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setPixmap(ApplicationIcon().pixmap(96, 96));
    picture->setAccessibleName(ProductName());

    // texts and names are parallel arrays: entry i of names becomes the object name of the label
    // showing texts[i], so the two must keep the same order and length.
    const QString texts[] = {
        ProductName() + QLatin1Char(' ') + ProductVersion(),
        QStringLiteral("版权所有 © ") + CopyrightYears() + QLatin1Char(' ') + ProductName(),
        QStringLiteral("软件网站：") + WebsiteUrl().toString(),
        QStringLiteral("作者联系信箱：") + SupportMailAddress(),
    };
    const char* names[] = {"ProductName", "Copyright", "WebSite", "SupportMail"};
    auto* textColumn = new QVBoxLayout;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto* line = new QLabel(texts[i], this);
        line->setObjectName(QString::fromLatin1(names[i]));
        line->setAccessibleName(texts[i]);
        // Selectable so a reader can copy the website or the mail address.
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        textColumn->addWidget(line);
        lines_.append(line);
    }
    // The first label is the title: its font is scaled by 1.5 and made bold, so a 10-point default
    // becomes 15 points.
    QFont titleFont = lines_.front()->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lines_.front()->setFont(titleFont);

    okButton_ = new QPushButton(QStringLiteral("确定"), this);
    okButton_->setObjectName(QStringLiteral("OKButton"));
    okButton_->setAccessibleName(okButton_->text());
    // As the default button, Enter accepts the dialog.
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

    auto* upper = new QHBoxLayout;
    upper->addWidget(picture, 0, Qt::AlignTop);
    upper->addSpacing(12);
    upper->addLayout(textColumn, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(upper);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog cannot be resized by the user; its size follows the layout's contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Reads the labels' current texts rather than the strings used at construction.
QStringList AboutWindow::Lines() const {
    QStringList lines;
    for (const QLabel* line : lines_) {
        lines << line->text();
    }
    return lines;
}

void AboutWindow::showEvent(QShowEvent* event) {
    // An empty skin source leaves the dialog with its default look; otherwise the skin is looked
    // up again at every showing, so a change made since the last showing takes effect.
    if (skin_) {
        ApplySkin(*this, skin_());
    }
    QDialog::showEvent(event);
}

} // namespace talvoro
