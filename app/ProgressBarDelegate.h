// Draws the "转换进度" cell as a progress bar through the style, with a hidden QProgressBar of
// the view as the style's widget: a skin's style sheet then colours the cell's bar like any
// other progress bar of the window.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;
class QProgressBar;

namespace talvoro {

class ProgressBarDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `view` owns the hidden bar; `percentRole` gives the cell's percentage (no bar without it).
    ProgressBarDelegate(QAbstractItemView& view, int progressColumn, int percentRole);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QProgressBar* styleBar_;
    int progressColumn_;
    int percentRole_;
};

} // namespace talvoro
