/*
 * Shows the batch controller's rows as a flat table. Counts, cell texts, the source path tool tip
 * and the progress percentage are read from the controller on every call, not cached. The Rows*
 * methods come in begin/end pairs around the controller's own change, so views always see a
 * matching row count. RowChanged turns a bit set of changed cells into one dataChanged per cell.
 */
#include "ConversionListModel.h"

#include <QString>

namespace talvoro {

namespace {
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

ConversionListModel::ConversionListModel(const BatchController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {}

int ConversionListModel::rowCount(const QModelIndex& parent) const {
    // A table has no children: any valid parent yields zero rows.
    return parent.isValid() ? 0 : static_cast<int>(controller_.RowCount());
}

int ConversionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kListColumnCount);
}

QVariant ConversionListModel::data(const QModelIndex& index, int role) const {
    // Indexes outside the current row or column range get an empty variant instead of a read past
    // the controller's rows.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<ListColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Accessible text is the display text, so screen readers say what is shown.
        return FromUtf8(controller_.CellText(row, column));
    case Qt::ToolTipRole:
        if (column == ListColumn::SourceFile) {
            // Tool tips take anything that looks like markup as markup: a name holding tags is
            // escaped and always shown as the text it is.
            return QStringLiteral("<p style=\"white-space:pre\">%1</p>")
                .arg(FromUtf8(controller_.Rows()[row].sourcePath).toHtmlEscaped());
        }
        return {};
    case kProgressPercentRole:
        // An unset percentage gives an invalid variant, so a row whose bar has not started differs
        // from one at zero percent.
        if (column == ListColumn::Progress && controller_.Rows()[row].progressPercent) {
            return *controller_.Rows()[row].progressPercent;
        }
        return {};
    default:
        return {};
    }
}

QVariant ConversionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return FromUtf8(ListColumns()[static_cast<std::size_t>(section)].title);
    }
    return {};
}

Qt::ItemFlags ConversionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        // Only the invalid index, the list as a whole, takes drops; rows themselves take none.
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QStringList ConversionListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

Qt::DropActions ConversionListModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::LinkAction;
}

void ConversionListModel::RowsAboutToBeInserted(std::size_t first, std::size_t count) {
    // The last row is first + count - 1: first 3 with count 2 announces rows 3 and 4.
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count) - 1);
}

void ConversionListModel::RowsInserted() {
    endInsertRows();
}

void ConversionListModel::RowsAboutToBeRemoved(std::size_t first, std::size_t count) {
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + count) - 1);
}

void ConversionListModel::RowsRemoved() {
    endRemoveRows();
}

void ConversionListModel::RowChanged(std::size_t row, RowCells cells) {
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        // With only the progress bit set in cells, just that column's index is reported, so a view
        // repaints one cell.
        if ((cells & CellBit(static_cast<ListColumn>(column))) != 0) {
            const QModelIndex cell = index(static_cast<int>(row), static_cast<int>(column));
            emit dataChanged(cell, cell);
        }
    }
}

} // namespace talvoro
