// The conversion list as a Qt table model over the batch controller's rows. The controller owns
// the rows; the window forwards the controller's row notifications here so that views hear of
// every change, one cell at a time for progress.
#pragma once

#include <QAbstractTableModel>

#include "BatchController.h"

namespace talvoro {

class ConversionListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The progress column's percentage (int), or an invalid variant before its first bar.
    static constexpr int kProgressPercentRole = Qt::UserRole + 1;

    explicit ConversionListModel(const BatchController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // File drops reach the window through the view; the model only says it takes file lists.
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;

    // Forwarded from the controller's listener.
    void RowsAboutToBeInserted(std::size_t first, std::size_t count);
    void RowsInserted();
    void RowsAboutToBeRemoved(std::size_t first, std::size_t count);
    void RowsRemoved();
    void RowChanged(std::size_t row, RowCells cells);

private:
    const BatchController& controller_;
};

} // namespace talvoro
