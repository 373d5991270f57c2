#include "ProgressBarDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionProgressBar>

namespace talvoro {

ProgressBarDelegate::ProgressBarDelegate(QAbstractItemView& view, int progressColumn,
                                         int percentRole)
    : QStyledItemDelegate(&view), styleBar_(new QProgressBar(&view)),
      progressColumn_(progressColumn), percentRole_(percentRole) {
    styleBar_->setObjectName(QStringLiteral("AdvListView1ProgressStyle"));
    styleBar_->hide();
}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QVariant percent = index.data(percentRole_);
    if (index.column() != progressColumn_ || !percent.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background (selection, grid) first, then the bar inside it.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* view = option.widget;
    QStyle* viewStyle = view != nullptr ? view->style() : styleBar_->style();
    viewStyle->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    // A skin may have changed since the last paint: take its rules for the bar.
    styleBar_->ensurePolished();
    QStyleOptionProgressBar bar;
    bar.initFrom(styleBar_);
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = std::clamp(percent.toInt(), 0, 100);
    bar.text = QString::number(bar.progress) + u'%';
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // Qt 6 draws a horizontal bar only with this state set.
    bar.state = (option.state & ~QStyle::State_Selected) | QStyle::State_Horizontal;
    painter->save();
    styleBar_->style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, styleBar_);
    painter->restore();
}

} // namespace talvoro
